#!/usr/bin/env bash
# Draws the program's pictures into resources/images with ImageMagick. The PNGs
# are committed; run this only to change them.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/images"
mkdir -p "$out"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
fontr=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
red='#d11f26'
strip=(-depth 8 -strip -define png:exclude-chunks=date,time)

# The mark: a rounded square in a colour with a white "D".
mark() { # size colour file [badge-colour]
    local s=$1 c=$2 f=$3 badge=${4:-}
    local r=$((s / 5)) m=$((s / 16))
    local args=(-size "${s}x${s}" xc:none -fill "$c" -stroke none
        -draw "roundrectangle $m,$m $((s - 1 - m)),$((s - 1 - m)) $r,$r"
        -fill white -font "$font" -pointsize $((s * 2 / 3)) -gravity center
        -annotate +0+$((s / 32)) D)
    if [ -n "$badge" ]; then
        local b=$((s * 15 / 32))
        args+=(-gravity none -fill "$badge" -stroke white -strokewidth $((s / 16 > 0 ? s / 16 : 1))
            -draw "circle $((s - b / 2 - 1)),$((s - b / 2 - 1)) $((s - 2)),$((s - b / 2 - 1))")
    fi
    convert "${args[@]}" "${strip[@]}" "$f"
}

# Application icon in several sizes.
for s in 16 32 48 64 256; do mark "$s" "$red" "/tmp/dv-appl-$s.png"; done
convert /tmp/dv-appl-{16,32,48,64,256}.png "$out/appl.ico"
cp /tmp/dv-appl-256.png "$out/appl.png"
rm -f /tmp/dv-appl-*.png

# Tray pictures 0..4: not connected, connecting, authentication requested,
# tunnel up, connected to a device.
mark 32 '#8a8f96' "$out/tray0.png"
mark 32 '#e8a317' "$out/tray1.png"
mark 32 '#2f6fd6' "$out/tray2.png"
mark 32 '#2e9d48' "$out/tray3.png"
mark 32 '#1d7a36' "$out/tray4.png" '#ffd21f'

# Logo: the mark beside the product name.
mark 112 "$red" /tmp/dv-logo-mark.png
convert -size 420x128 xc:none /tmp/dv-logo-mark.png -geometry +8+8 -composite \
    -fill '#2b2f36' -font "$font" -pointsize 60 -annotate +136+76 'Dravik' \
    -fill '#6b7280' -font "$fontr" -pointsize 17 -annotate +140+106 'Remote Maintenance Client' \
    "${strip[@]}" "$out/logo.png"
rm -f /tmp/dv-logo-mark.png

# Padlocks: closed (trusted certificate) and open (trust given despite an error).
convert -size 24x24 xc:none -fill none -stroke '#4b5563' -strokewidth 2.5 \
    -draw "arc 6,2 18,16 180,360" -draw "line 6,9 6,12" -draw "line 18,9 18,12" \
    -stroke none -fill '#2e9d48' -draw "roundrectangle 3,11 20,22 2,2" \
    -fill white -draw "circle 11.5,16 11.5,14" "${strip[@]}" "$out/padlock_secure.png"
convert -size 24x24 xc:none -fill none -stroke '#4b5563' -strokewidth 2.5 \
    -draw "arc 11,0 23,14 180,360" -draw "line 23,7 23,10" \
    -stroke none -fill '#d97706' -draw "roundrectangle 1,11 18,22 2,2" \
    -fill white -draw "circle 9.5,16 9.5,14" "${strip[@]}" "$out/padlock_unsecure.png"

# Message pictures.
convert -size 48x48 xc:none -fill "$red" -draw "circle 24,24 24,2" \
    -stroke white -strokewidth 6 -draw "line 15,15 33,33" -draw "line 33,15 15,33" \
    "${strip[@]}" "$out/error.png"
convert -size 48x48 xc:none -fill '#f5b301' -stroke '#b7791f' -strokewidth 1.5 \
    -draw "roundrectangle 0,0 0,0 0,0" -draw "polygon 24,3 46,43 2,43" \
    -stroke none -fill '#1f2937' -draw "roundrectangle 21.5,15 26.5,32 2,2" \
    -draw "circle 24,37.5 24,34.8" "${strip[@]}" "$out/warning.png"
echo "pictures written to $out"
