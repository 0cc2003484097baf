"""What the Windows end-to-end tests share: the Wine loader and the prefix's COM ports."""

import os

WINE = os.environ.get("VELMO_WINE", "/usr/lib/wine/wine64")


def map_com_port(name, device):
    """Points COM port `name` ("COM5") of the prepared prefix (WINEPREFIX) at a device, such as
    the board simulator's pseudo-terminal, in place of whatever it pointed at before."""
    link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", name.lower())
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(device, link)
