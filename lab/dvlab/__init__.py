"""Internals of the network lab: set-up and tear-down, the lab daemon
(portal, proxies, port modes, control interface) and the PKI.

Tests use ``lab/labctl.py``; people use ``lab/up``, ``lab/down`` and ``lab/ctl``.
"""
