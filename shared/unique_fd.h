#pragma once
// A file descriptor closed when it goes out of scope.

#include <unistd.h>

class TUniqueFd {
public:
    explicit TUniqueFd(int fd) : fd_(fd) {}
    ~TUniqueFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};
