"""Describes this machine's mounted volumes from `lsblk -J`, independently of the code under test.

Prints {"counted": N, "root": null | {"encrypted": bool}} where N is the number of mounted block devices that
count for disk encryption: not loop, ram or zram, not removable, not on USB, not mounted only at /boot,
/boot/efi or /efi. A device is encrypted when it or a device it is built on is a dm-crypt mapping.
"""

import json
import subprocess
import sys

BOOT = {"/boot", "/boot/efi", "/efi"}


def main():
    output = subprocess.run(["lsblk", "-J", "-o", "NAME,MAJ:MIN,RM,TYPE,MOUNTPOINTS,TRAN"], check=True,
                            capture_output=True, text=True).stdout
    volumes = {}

    def walk(node, crypt, removable, usb):
        crypt = crypt or node.get("type") == "crypt"
        removable = removable or bool(node.get("rm"))
        usb = usb or node.get("tran") == "usb"
        mounts = [m for m in (node.get("mountpoints") or []) if m]
        if mounts:
            name = node["name"]
            known = volumes.setdefault(name, {"mounts": set(), "crypt": crypt, "removable": removable, "usb": usb})
            known["mounts"].update(mounts)
            known["crypt"] = known["crypt"] or crypt
        for child in node.get("children") or []:
            walk(child, crypt, removable, usb)

    for device in json.loads(output)["blockdevices"]:
        walk(device, False, False, False)

    counted = 0
    root = None
    for name, volume in volumes.items():
        if name.startswith(("loop", "ram", "zram")) or volume["removable"] or volume["usb"]:
            continue
        if "/" not in volume["mounts"] and volume["mounts"] <= BOOT:
            continue
        counted += 1
        if "/" in volume["mounts"]:
            root = {"encrypted": volume["crypt"]}
    json.dump({"counted": counted, "root": root}, sys.stdout)


main()
