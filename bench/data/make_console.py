#!/usr/bin/env python3
"""Writes console_download.txt: the engine console during a firmware download, as the
controller sees it. Mostly progress and unrelated lines; a few boot-ROM lines of every
kind. Deterministic (fixed seed), so the file only changes when this script does."""
import random

rng = random.Random(20261222)
out = []
head = lambda: rng.choice(["DLM", "EXT"])


def noise(n):
    pool = [
        lambda: "usb 1-%d: new high-speed USB device number %d using ehci-pci" % (rng.randint(1, 4), rng.randint(2, 30)),
        lambda: "[%8.3f] eth0: link up, 100Mbps, full-duplex, lpa 0x%04X" % (rng.uniform(0, 900), rng.randint(0, 0xFFFF)),
        lambda: "fan%d: %d rpm" % (rng.randint(0, 2), rng.randint(900, 4200)),
        lambda: "thermal zone%d: %d.%d C" % (rng.randint(0, 3), rng.randint(25, 70), rng.randint(0, 9)),
        lambda: "%s,Receiving block %d/4096 (0x%08X)" % (head(), rng.randint(1, 4096), rng.randint(0, 0x3FFFFF)),
        lambda: "%s,Checksum 0x%08X" % (head(), rng.getrandbits(32)),
        lambda: "%s,Erasing sector 0x%05X" % (head(), rng.randint(0, 0xFFFFF)),
        lambda: "%3d%% |%-40s|" % ((p := rng.randint(0, 100)), "#" * (p * 40 // 100)),
        lambda: "ECODE=OK seq %d" % rng.randint(1, 99999),
        lambda: "",
        lambda: "FW: segment %d of %d verified" % (rng.randint(1, 64), 64),
        lambda: "Dump: %s" % " ".join("%02X" % rng.getrandbits(8) for _ in range(16)),
        lambda: "%s,--- heartbeat ---" % head(),
        lambda: "%s,[ENGINE%d.BIN] %d%%" % (head(), rng.randint(0, 3), rng.randint(0, 100)),
        lambda: "%s,[PANEL.BIN] Writing 0x%08X" % (head(), rng.randint(0, 0xFFFFFF)),
    ]
    weights = [3, 3, 2, 2, 10, 3, 4, 10, 1, 2, 2, 3, 1, 8, 4]
    for _ in range(n):
        out.append(rng.choices(pool, weights)[0]())


files = ["ENGINE0.BIN", "ENGINE1.BIN", "PANEL.BIN", "fonts/latin.pkg", "scanner fw.bin"]
out.append("%s,Download Mode Version 2.%d.%d" % (head(), rng.randint(0, 9), rng.randint(0, 99)))
out.append("%s,------ Download Mode ------" % head())
out.append("%s,<<<<<<<<<<<< download-shell >>>>>>>>>>>>" % head())
noise(120)
out.append("%s,[BOOTROM] Writing... Don't cut power" % head())
noise(60)
outcomes = ["OK", "NG", "Upgrading complete", "NOK", "error, Upgrading complete"]
for name, outcome in zip(files, outcomes):
    out.append("%s,/////Upload '%s'. Do not cut power./////" % (head(), name))
    noise(rng.randint(80, 160))
    out.append("%s,[%s] %s" % (head(), name.split("/")[-1], outcome))
    if outcome == "NG":
        out.append("%s,[%s /Upload] NG!" % (head(), name))
        out.append("ECODE,E%d,%d download failed" % (rng.randint(1, 99), rng.randint(0, 999)))
noise(80)
out.append("%s,---- Please hit Reset Key to start shutdown. ----" % head())
out.append("%s,+++ Switch OFF the power then ON. +++" % head())
out.append("%s,+++ REBOOT +++" % head())
noise(40)
out.append("DLM,DEEPSLEEP IN")
noise(20)
out.append("EXT,DEEPSLEEP OUT")
noise(40)

with open("console_download.txt", "w", encoding="latin-1", newline="\n") as f:
    f.write("\n".join(out) + "\n")
