#!/usr/bin/env python3
"""The page of a long trace in headless Chromium: a controller that gave up after 2,514
attempts, an hour without a line in the middle and a fatal report at the end, and a trace of
a million rows. The outcome says how the trace ended, failures and the give-up are red, each
row shows its time, a gap shows its length, the end of the trace is drawn, the fatal report
links to its trace line, and the page speaks of a trace.

Usage: check_page.py RDX_TRACE OUTDIR
Exit 77 (skipped) without Chromium, its driver or Selenium."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "diagram"))
import check_diagram  # noqa: E402  (skips without Selenium)
from check_diagram import check, js, open_page, scroll_to, session  # noqa: E402

DAY = 1798761600000  # 2027-01-01


def stamp(ms):
    t = DAY + ms
    s, milli = divmod(t, 1000)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(s)) + ".%03dZ" % milli


def accessor(ms, function, text, level=2):
    return "%s (RDX Accessor) [%d] RDX_TARVO2 a.cpp:1 zell::dvcprx::rdx_tarvo::Accessor::%s: %s\n" % (
        stamp(ms), level, function, text)


def gave_up(attempts):
    """Every attempt's administration step answered 0, 10 s apart, an hour's gap in the middle."""
    out = [accessor(0, "connectDevice", "Accessor::connectDevice", 1)]
    ms = 0
    for n in range(attempts):
        if n == attempts // 2:
            ms += 3600000
        out += [accessor(ms, "openPorts", "Accessor::openPorts"),
                accessor(ms, "initAdminPort", "Accessor::initAdminPort"),
                accessor(ms + 3, "initAdminReply", "Accessor::initAdminPort [result=0][hasScanner=no]"),
                accessor(ms + 3, "initAdminReply", "Accessor::initAdminPort FAIL", 1),
                accessor(ms + 3, "closeAllPorts", "Accessor::closeAllPorts")]
        if n + 1 < attempts:
            out.append(accessor(ms + 4, "scheduleRetry",
                                "Accessor: scheduleRetry() Retrying in 10000ms (mInner->mConnectionRetryCount %d)."
                                % (attempts - n)))
            ms += 10004
    out.append(accessor(ms + 5, "retry", "Accessor::retry FAIL", 1))
    out.append("%s (RDX Tuif) [FATAL] RDX_TARVO2 f.cpp:1 zell::dvcprx::rdx_tarvo::TuifMessageFactory::eventNotify: "
               "Unexpected suid 0x999\n" % stamp(ms + 6))
    return "".join(out), len(out)


def million():
    line = ("%s (RDX Tuif) [2] RDX_TARVO2 t.cpp:1 zell::dvcprx::rdx_tarvo::Tuif::onDevicePowerStateChanged: "
            "Tuif::onDevicePowerStateChanged [state=TuifStateStandby]\n")
    return "".join(line % stamp(n) for n in range(1000000)), 1000000


def draw(trace_tool, out, name, text):
    trace = os.path.join(out, name + ".log")
    page = os.path.join(out, "page.html")
    with open(trace, "w") as f:
        f.write(text)
    start = time.monotonic()
    subprocess.run([trace_tool, "--summary", trace], stdout=subprocess.DEVNULL, check=True)
    subprocess.run([trace_tool, "--diagram", page, trace], stdout=subprocess.DEVNULL, check=True)
    print("%s: page of %d bytes written in %.1f s" % (name, os.path.getsize(page), time.monotonic() - start))


def last_rows(driver):
    scroll_to(driver, 1.0)
    return js(driver, """return Array.from(document.querySelectorAll('#canvas g[data-row]')).map(g => ({
        kind: g.getAttribute('class'), seq: +(g.dataset.seq || 0),
        text: (g.querySelector('text') || {}).textContent || ''}));""")


def main():
    trace_tool, out = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    text, lines = gave_up(2514)
    draw(trace_tool, out, "gave_up", text)
    with session(out) as driver:
        open_page(driver, out)
        outcome = js(driver, "const o = document.querySelector('.outcome'); return [o.className, o.textContent]")
        check("failed" in outcome[0], "the outcome of a give-up is not red: %s" % outcome[0])
        check(outcome[1].startswith("gave up at 2027-01-01T") and "after 2514 attempts" in outcome[1],
              "the outcome reads %r" % outcome[1])
        body = js(driver, "return document.body.innerText + document.getElementById('rdx-data').textContent")
        check("script line" not in body and "transcript" not in body, "the page speaks of a script")
        check("gap of 1 h 0 min" in body, "no gap marker for the hour without a line")
        rows = last_rows(driver)
        check(rows and rows[-1]["seq"] == lines and "fatal" in rows[-1]["kind"],
              "the fatal report at the end is not drawn last: %s" % rows[-3:])
        given_up = [r for r in rows if "gave up" in r["text"]]
        check(given_up and "error" in given_up[-1]["kind"], "the give-up is not drawn, or not red: %s" % rows[-4:])
        check(all(r["text"][:2].isdigit() and r["text"][2] == ":" for r in rows if "arrow" in r["kind"]),
              "rows without their time: %s" % rows[-3:])
        failed = [r for r in rows if "failed: result 0" in r["text"]]
        check(failed and all("error" in r["kind"] for r in failed), "failed steps are not red")
        driver.save_screenshot(os.path.join(out, "gave-up-end.png"))
        links = js(driver, "return Array.from(document.querySelectorAll('.reports.fatal a')).map(a => "
                           "[a.getAttribute('href'), a.textContent])")
        check(links == [["#seq-%d" % lines, "trace line %d" % lines]], "the fatal report's link: %s" % links)
        scroll_to(driver, 0)
        driver.find_element(check_diagram.By.CSS_SELECTOR, '.reports.fatal a').click()
        js(driver, "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
        detail = js(driver, "return document.getElementById('detail').textContent")
        check(detail.startswith("trace line %d: " % lines), "the link shows %r" % detail)

        text, lines = million()
        draw(trace_tool, out, "million", text)
        opened, ready_ms = open_page(driver, out)
        print("a million rows: opened in %.1f s" % opened)
        rows = last_rows(driver)
        check(rows and rows[-1]["seq"] == lines, "the end of a million rows is not drawn: %s" % rows[-2:])
        check(len(rows) < 200, "%d rows drawn at once" % len(rows))


if __name__ == "__main__":
    main()
