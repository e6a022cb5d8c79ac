#!/usr/bin/env python3
"""Draws one run as a diagram and checks the page in headless Chromium, driven as a reader
uses it: nothing fetched and no console error, an arrow per transcript event other than
steps and the result (each naming its call), every lifeline's name in view when scrolled to
the middle at 1400x1000, the filters, folding, jumping to a script line, the fatal reports
at the top linking to their arrows, and the print pictures. Screenshots are kept beside it.

Usage: check_diagram.py RDXHOST OUTDIR EXIT [SCRIPT | --long EVENTS]
Exit 77 (skipped) without Chromium, its driver or Selenium."""

import contextlib
import json
import os
import shutil
import subprocess
import sys
import time

SKIP = 77


def skip(why):
    print("SKIPPED: " + why + "; the diagram was not checked")
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("python3-selenium is not installed (apt-get install python3-selenium chromium-driver)")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message)
    return condition


def long_script(events):
    """A script that loops over the same few lines until the run makes about `events` events."""
    body = ("printer sendToStandby\nengine power 2\nengine console EXT,[fw.bin] OK\n"
            "controller getVersions\n")
    # About nine transcript lines a round.
    rounds = max(1, events // 9)
    return ("phase register\nphase connect\ncontroller connectTuifDevice\n"
            "controller connectAccessorDevice\nwait\n" + body * rounds +
            "wait\ncontroller disconnectAccessorDevice\ncontroller disconnectTuifDevice\n"
            "phase disconnect\nphase terminate\n")


def run_host(host, out, expected_exit, script):
    args = [host, "--json", "--quiet", "--diagram", os.path.join(out, "page.html")]
    if script:
        with open(script) as f:
            for line in f:
                if line.startswith("# args:"):
                    args += line[len("# args:"):].split()
                    break
        args += ["--script", script]
    env = {k: v for k, v in os.environ.items()
           if k not in ("RDX_ADMIN_USER", "RDX_ADMIN_CODE", "RDX_DEVICE_SECRET")}
    with open(os.path.join(out, "run.jsonl"), "wb") as transcript:
        status = subprocess.run(args, stdout=transcript, env=env).returncode
    if status != expected_exit:
        print("rdxhost exit %d, expected %d" % (status, expected_exit))
        sys.exit(1)
    with open(os.path.join(out, "run.jsonl"), encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def browser(out):
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver_path = shutil.which("chromedriver")
    if not chromium or not driver_path:
        skip("Chromium or its driver is not installed (apt-get install chromium chromium-driver)")
    # A browser that dies while starting (a loaded machine runs many at once) is not the
    # page's fault: a fresh one, a few times, before giving up.
    for attempt in range(1, 4):
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--disable-extensions", "--window-size=1400,1000", "--hide-scrollbars",
                    "--user-data-dir=" + os.path.join(out, "profile-%d" % attempt)):
            options.add_argument(arg)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = None
        try:
            driver = webdriver.Chrome(service=Service(driver_path), options=options)
            # The window's inner size, as a reader's 1400x1000 window shows the page.
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": 1400, "height": 1000, "deviceScaleFactor": 1,
                                    "mobile": False})
            return driver
        except Exception as error:  # the driver's and its HTTP link's errors alike
            if driver is not None:
                try:
                    driver.quit()
                except Exception:
                    pass
            if attempt == 3:
                raise
            print("the browser did not start (%s: %s); starting a fresh one" %
                  (type(error).__name__, str(error).splitlines()[0] if str(error) else ""))
    raise AssertionError("unreachable")


@contextlib.contextmanager
def session(out):
    """A browser for the checks; at their end the verdict: status 1 after any failed check."""
    driver = browser(out)
    try:
        yield driver
    finally:
        driver.quit()
    if failures:
        sys.exit(1)
    print("every check passed; screenshots in " + out)


def js(driver, code, *args):
    return driver.execute_script(code, *args)


def open_page(driver, out):
    start = time.monotonic()
    driver.get("file://" + os.path.join(out, "page.html"))
    WebDriverWait(driver, 60).until(lambda d: js(d, "return document.body.dataset.ready === 'true'"))
    opened = time.monotonic() - start
    # From the navigation's start to the first rows drawn, as the page measures it.
    ready_ms = js(driver, "return performance.now()")
    return opened, ready_ms


def rendered(driver):
    """The arrows drawn now: data-seq, kind and label text."""
    return js(driver, """
        return Array.from(document.querySelectorAll('#canvas g.arrow')).map(g => ({
          seq: +(g.dataset.seq || 0), kind: g.getAttribute('class'),
          text: (g.querySelector('text') || {}).textContent || '', row: +g.dataset.row }));""")


def scroll_to(driver, fraction):
    js(driver, """const box = document.getElementById('box');
        box.scrollTop = (box.scrollHeight - box.clientHeight) * arguments[0];
        box.dispatchEvent(new Event('scroll'));""", fraction)
    # The page draws on the next frame.
    js(driver, "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")


def every_arrow(driver):
    """Scrolls the whole diagram and gathers every arrow drawn on the way."""
    seen = {}
    height = js(driver, "const b = document.getElementById('box'); return [b.scrollHeight, b.clientHeight]")
    steps = max(1, height[0] // max(1, height[1] - 100) + 1)
    for k in range(steps + 1):
        scroll_to(driver, min(1.0, k / steps))
        for arrow in rendered(driver):
            if arrow["seq"]:
                seen[arrow["seq"]] = arrow
    return seen


def label_of(event):
    if event["kind"] == "fatal":
        return "FATAL " + event["function"]
    if event["kind"] == "error":
        return "ERROR " + event["text"]
    call = event.get("call", "")
    return call if event["kind"] in ("platform", "engine") else call.split(".")[-1]


def lifeline_names_in_view(driver):
    return js(driver, """return Array.from(document.querySelectorAll('#heads div')).map(h => {
        const r = h.getBoundingClientRect();
        const at = document.elementFromPoint(Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1),
                                             Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1));
        return { name: h.dataset.lane, inView: r.left >= 0 && r.right <= innerWidth && r.top >= 0 &&
                 r.bottom <= innerHeight && at === h };});""")


def check_common(driver, out, events, name):
    logs = [entry for entry in driver.get_log("browser")]
    check(not logs, "console messages: %s" % logs[:3])
    arrows_expected = [i + 1 for i, e in enumerate(events) if e["kind"] not in ("step", "result")]
    seen = every_arrow(driver)
    check(sorted(seen) == arrows_expected,
          "arrows drawn %d, transcript events other than steps and the result %d (missing %s)" %
          (len(seen), len(arrows_expected), sorted(set(arrows_expected) - set(seen))[:10]))
    for seq in arrows_expected:
        wanted = label_of(events[seq - 1])
        shown = seen.get(seq, {}).get("text", "")
        # A label may be shortened ("…"), its start is the call.
        prefix = wanted[: max(3, len(shown.rstrip("\u2026")))]
        if wanted and not check(shown.startswith(prefix) or wanted.startswith(shown.rstrip("\u2026")),
                                "the arrow data-seq=%d shows %r, not %r" % (seq, shown, wanted)):
            break

    # Scrolled to the middle, every lifeline's name is in view.
    scroll_to(driver, 0.5)
    heads = lifeline_names_in_view(driver)
    off = [h["name"] for h in heads if not h["inView"]]
    check(not off, "%s: lifelines out of view at the middle: %s" % (name, off))
    driver.save_screenshot(os.path.join(out, "middle.png"))

    # The outcome at the top says how the run ended.
    result = events[-1]
    outcome = js(driver, "const o = document.querySelector('.outcome'); return [o.className, o.textContent]")
    check(outcome[1] == "exit %d: %s" % (result["exit"], result["reason"]), "the outcome reads %r" % outcome[1])
    check(("failed" in outcome[0]) == (result["exit"] != 0), "the outcome's look: %s" % outcome[0])

    # Filters: a kind, then a lifeline.
    kinds = js(driver, "return Array.from(document.querySelectorAll('input[data-kind]')).map(i => i.dataset.kind)")
    if "platform" in kinds:
        driver.find_element(By.CSS_SELECTOR, 'input[data-kind="platform"]').click()
        drawn = [a for a in every_arrow(driver).values()]
        check(drawn and not any("platform" in a["kind"] for a in drawn), "platform calls still drawn after the filter")
        driver.find_element(By.CSS_SELECTOR, 'input[data-kind="platform"]').click()
    lanes = js(driver, "return Array.from(document.querySelectorAll('input[data-lane]')).map(i => i.parentNode.textContent.trim())")
    if "tuif" in lanes:
        index = lanes.index("tuif")
        driver.find_element(By.CSS_SELECTOR, 'input[data-lane="%d"]' % index).click()
        names = [h["name"] for h in lifeline_names_in_view(driver)]
        check("tuif" not in names, "the tuif lifeline still drawn after the filter")
        drawn = every_arrow(driver)
        tuif = [s for s in drawn if events[s - 1].get("call", "").startswith("tuif.")]
        check(not tuif, "tuif arrows still drawn after the filter: %s" % tuif[:5])
        driver.find_element(By.CSS_SELECTOR, 'input[data-lane="%d"]' % index).click()

    # Folding every script line leaves their bands alone; unfolding brings every arrow back.
    steps = sum(1 for e in events if e["kind"] == "step")
    if steps:
        driver.find_element(By.ID, "fold-all").click()
        drawn = every_arrow(driver)
        injected_or_before = [s for s in drawn if not any(e["kind"] == "step" for e in events[: s - 1])]
        check(len(drawn) == len(injected_or_before), "arrows of folded lines still drawn: %d" % len(drawn))
        bands = js(driver, "return document.getElementById('canvas').offsetHeight / 22")
        check(bands >= steps, "after folding %d rows for %d script lines" % (bands, steps))
        driver.find_element(By.ID, "unfold-all").click()
        # One band folded by a click.
        scroll_to(driver, 0)
        before = js(driver, "return document.getElementById('canvas').offsetHeight")
        band = driver.find_element(By.CSS_SELECTOR, "#canvas g.band text")
        band.click()
        after = js(driver, "return document.getElementById('canvas').offsetHeight")
        check(after <= before, "a click on a band did not fold it")
        band = driver.find_element(By.CSS_SELECTOR, "#canvas g.band text")
        band.click()

        # Jump to the last script line.
        last = [e for e in events if e["kind"] == "step"][-1]["line"]
        field = driver.find_element(By.ID, "goto-line")
        field.clear()
        field.send_keys(str(last))
        driver.find_element(By.CSS_SELECTOR, "#goto-form button").click()
        js(driver, "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
        at = js(driver, """const b = document.querySelector('#canvas g.band[data-line="' + arguments[0] + '"]');
            if (!b) return null; const r = b.getBoundingClientRect();
            const box = document.getElementById('box').getBoundingClientRect();
            return r.top >= box.top && r.bottom <= box.bottom;""", last)
        check(at is True, "script line %d not in view after the jump" % last)

    # Printing: pictures of a page each, every one naming the lifelines.
    js(driver, "window.dispatchEvent(new Event('beforeprint'))")
    pictures = js(driver, "return document.querySelectorAll('#print svg').length")
    shown_rows = js(driver, "return document.getElementById('canvas').offsetHeight / 22")
    printed = min(shown_rows, 5000)
    check(pictures == 1 + (max(0, printed - 18) + 29) // 30, "%d print pictures for %d rows" % (pictures, printed))
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
    font = js(driver, "const t = document.querySelector('#print svg text'); return t ? parseFloat(getComputedStyle(t).fontSize) : 0")
    check(font >= 10, "print text of %spx" % font)
    hidden = js(driver, "return getComputedStyle(document.getElementById('box')).display")
    check(hidden == "none", "the scrolling box is printed too")
    pdf = driver.execute_cdp_cmd("Page.printToPDF", {"landscape": True, "printBackground": True})
    with open(os.path.join(out, "print.pdf"), "wb") as f:
        import base64
        f.write(base64.b64decode(pdf["data"]))
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
    js(driver, "window.dispatchEvent(new Event('afterprint'))")


def check_reports(driver, out, events):
    """Every fatal report and error in full at the top, each linking to its arrow."""
    reports = [(i + 1, e) for i, e in enumerate(events) if e["kind"] in ("fatal", "error")]
    listed = js(driver, """return Array.from(document.querySelectorAll('.reports li')).map(li => ({
        href: li.querySelector('a').getAttribute('href'), text: li.textContent }));""")
    check(len(listed) == len(reports), "%d reports at the top, %d in the transcript" % (len(listed), len(reports)))
    for (seq, event), item in zip(sorted(reports, key=lambda r: (r[1]["kind"] != "fatal", r[0])), listed):
        check(item["href"] == "#seq-%d" % seq, "report link %s for #%d" % (item["href"], seq))
        whole = event["text"]
        check(whole in item["text"], "report #%d is not whole: %r" % (seq, item["text"][:80]))
    scroll_to(driver, 0)
    driver.save_screenshot(os.path.join(out, "top.png"))
    if listed:
        seq = int(listed[-1]["href"][5:])
        driver.find_element(By.CSS_SELECTOR, '.reports a[href="#seq-%d"]' % seq).click()
        js(driver, "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
        hit = js(driver, """const g = document.querySelector('#canvas g.arrow[data-seq="' + arguments[0] + '"]');
            if (!g) return null; const r = g.getBoundingClientRect();
            const box = document.getElementById('box').getBoundingClientRect();
            return [g.classList.contains('hit'), r.top >= box.top && r.bottom <= box.bottom,
                    document.getElementById('detail').textContent];""", seq)
        check(hit is not None and hit[0] and hit[1], "the link to #%d does not show its arrow: %s" % (seq, hit))
        check(hit is not None and events[seq - 1]["text"] in hit[2], "the detail does not hold the whole text")
        driver.save_screenshot(os.path.join(out, "report-link.png"))


def main():
    host, out, expected_exit = sys.argv[1], os.path.abspath(sys.argv[2]), int(sys.argv[3])
    rest = sys.argv[4:]
    os.makedirs(out, exist_ok=True)
    script = None
    if rest[:1] == ["--long"]:
        script = os.path.join(out, "long.rdx")
        with open(script, "w") as f:
            f.write(long_script(int(rest[1])))
    elif rest:
        script = rest[0]
    events = run_host(host, out, expected_exit, script)
    with session(out) as driver:
        opened, ready_ms = open_page(driver, out)
        size = os.path.getsize(os.path.join(out, "page.html"))
        print("%d events, page %d bytes (%.1f a transcript line), opened in %.2f s (drawn at %.0f ms)" %
              (len(events), size, size / len(events), opened, ready_ms))
        driver.save_screenshot(os.path.join(out, "opened.png"))
        if rest[:1] == ["--long"]:
            check(size / len(events) <= 150, "%.1f bytes a transcript line" % (size / len(events)))
            scroll_to(driver, 0.5)
            middle = rendered(driver)
            check(len(middle) > 10, "nothing drawn at the middle of a long run")
            check(len(middle) < 200, "%d arrows drawn at once: the page draws more than is in view" % len(middle))
            heads = lifeline_names_in_view(driver)
            check(all(h["inView"] for h in heads), "lifelines out of view: %s" % heads)
            driver.save_screenshot(os.path.join(out, "middle.png"))
        else:
            check_reports(driver, out, events)
            check_common(driver, out, events, os.path.basename(out))


if __name__ == "__main__":
    main()
