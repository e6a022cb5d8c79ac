#!/usr/bin/env python3
"""The baseline of the bootrom_tool rows: rdx-bootrom's classification as a plain Python
`re` loop. The same 13 patterns, compiled once and all tried on every line, and one JSON
object per message written to stdout.
Usage: bootrom_python_loop.py FILE"""
import json
import re
import sys

PATTERNS = [
    ("MessageType_BootromError", rb"ECODE,E([0-9]+),([0-9]+).*"),
    ("MessageType_DownloadModeOrange", rb"(?:DLM|EXT),-{3,} Download Mode -{3,}.*"),
    ("MessageType_DownloadMode", rb"(?:DLM|EXT),Download Mode Version.*"),
    ("MessageType_DownloadShell", rb"(?:DLM|EXT),<{10,} download-shell >{10,}.*"),
    ("MessageType_WritingBootrom", rb"(?:DLM|EXT),\[BOOTROM\] Writing... Don't cut power.*"),
    ("MessageType_UploadingFile", rb"(?:DLM|EXT),/{3,}Upload '(.*)'\. Do not cut power./{3,}.*"),
    ("MessageType_UploadingFileFailed", rb"(?:DLM|EXT),\[(.*) /Upload\] (NG)!.*"),
    ("MessageType_FileProgress", rb"(?:DLM|EXT),\[([^/]*)\] (.*)"),
    ("MessageType_Rebooting", rb"(?:DLM|EXT),\+{3,} REBOOT \+{3,}.*"),
    ("MessageType_RequestRebootViaResetKey", rb"(?:DLM|EXT),-{3,} Please hit Reset Key to start shutdown. -{3,}.*"),
    ("MessageType_RequestRebootViaPowerSwitch", rb"(?:DLM|EXT),\+{3,} Switch OFF the power then ON. \+{3,}.*"),
    ("MessageType_DeepSleepEnter", rb"(?:DLM|EXT),DEEPSLEEP IN"),
    ("MessageType_DeepSleepLeave", rb"(?:DLM|EXT),DEEPSLEEP OUT"),
]


def main():
    table = [(name, re.compile(pattern, re.DOTALL)) for name, pattern in PATTERNS]
    out = sys.stdout
    with open(sys.argv[1], "rb") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip(b"\n")
            if line.endswith(b"\r"):
                line = line[:-1]
            for name, regex in table:
                match = regex.fullmatch(line)
                if not match:
                    continue
                parameters = [g.decode("utf-8", "replace") if g is not None else "" for g in match.groups()]
                ok = failed = False
                if len(parameters) == 2:
                    result = parameters[1]
                    failed = "NG" in result or "NOK" in result or "error" in result
                    ok = (not failed and "OK" in result) or "Upgrading complete" in result
                out.write(json.dumps({"line": number, "type": name, "parameters": parameters, "ok": ok,
                                      "failed": failed}, ensure_ascii=False, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    main()
