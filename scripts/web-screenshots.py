#!/usr/bin/python3
"""Makes the page's pictures for the documentation: docs/web-phone.png (a phone 390 px wide,
the whole page) and docs/web-desktop.png (1280 x 800), in headless Chromium against
velmo-station and the board simulator, with a confirmed frequency and a memory chosen.

Usage: scripts/web-screenshots.py [BUILD_BIN_FOLDER]   (default: build/bin)

Needs Debian's chromium, chromium-driver and python3-selenium; ImageMagick's convert, when
present, makes the files smaller.
"""

import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))
from velmo_harness import (READY_TIMEOUT, Failure, Program, Simulator,  # noqa: E402
                           copy_program, free_port, missing_tools, quit_browser,
                           start_browser, wait_for, write_settings)

STATE_READY = """
const a = document.getElementById('anzeige');
return a.dataset.zustand === 'bestaetigt' && a.textContent === arguments[0] &&
       document.getElementById('speicher-3').checked &&
       document.getElementById('verbindung').textContent.startsWith('Verbunden') &&
       document.fonts.status === 'loaded';
"""


def prepare(driver, url, frequency_text, display_text):
    """Loads the page, sets and confirms the frequency, and chooses memory 3."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    driver.get(url)
    if not wait_for(lambda: not driver.find_element(By.ID, "setzen").get_attribute("disabled"),
                    READY_TIMEOUT):
        raise Failure("the page got no state")
    field = driver.find_element(By.ID, "eingabe")
    # Enter takes the frequency and sets it.
    field.send_keys(frequency_text + Keys.ENTER)
    wait_for(lambda: driver.find_element(By.ID, "anzeige").text == display_text, READY_TIMEOUT)
    driver.find_element(By.XPATH, "//input[@id='speicher-3']/..").click()
    if not wait_for(lambda: driver.execute_script(STATE_READY, display_text), READY_TIMEOUT):
        raise Failure("the page did not reach the state for the picture")
    field.clear()
    driver.execute_script("document.activeElement.blur(); window.scrollTo(0, 0);"
                          "document.querySelector('.rolle')?.scrollTo(0, 0);")


def shoot(driver, width, height, mobile, path):
    if height is None:  # the whole page: the controls scroll in a box of their own
        height = driver.execute_script(
            "const d = document.documentElement, r = document.querySelector('.rolle');"
            "return r ? d.scrollHeight + r.scrollHeight - r.clientHeight : d.scrollHeight")
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
    driver.execute_script("return new Promise((done) => requestAnimationFrame(() => "
                          "requestAnimationFrame(done)))")
    driver.save_screenshot(path)


def shrink(path):
    if shutil.which("convert"):
        smaller = path + ".small.png"
        subprocess.run(["convert", path, "-strip", "-define", "png:compression-level=9",
                        smaller], check=True)
        if os.path.getsize(smaller) < os.path.getsize(path):
            os.replace(smaller, path)
        else:
            os.remove(smaller)
    for tool in ("optipng", "pngcrush"):
        if shutil.which(tool):
            arguments = ["-quiet", "-o7", path] if tool == "optipng" else ["-ow", "-q", path]
            subprocess.run([tool, *arguments], check=True)
            break


def main(argv):
    bin_folder = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(ROOT, "build", "bin"))
    missing = missing_tools(os.path.join(bin_folder, "velmo-station"),
                            os.path.join(bin_folder, "velmo-sim"))
    if missing:
        print(f"web-screenshots: missing: {missing}", file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="velmo-shots-")
    station = copy_program(os.path.join(bin_folder, "velmo-station"), folder)
    link = os.path.join(folder, "radio")
    sim = Simulator(os.path.join(bin_folder, "velmo-sim"), link, "--id", "Velmo 2.3")
    program = driver = None
    try:
        if not sim.ready():
            raise Failure("velmo-sim did not start")
        write_settings(folder, link)
        port = free_port()
        program = Program(station, folder, ["--web", str(port)])
        if not wait_for(lambda: "L" in sim.received(), READY_TIMEOUT):
            raise Failure("the station did not connect to the board:\n" + program.log())
        url = f"http://127.0.0.1:{port}/"
        docs = os.path.join(ROOT, "docs")

        driver = start_browser(os.path.join(folder, "phone"), mobile=True)
        prepare(driver, url, "145,5125", "145512 5")
        shoot(driver, 390, None, True, os.path.join(docs, "web-phone.png"))
        quit_browser(driver)

        driver = start_browser(os.path.join(folder, "desktop"), size=(1280, 800))
        prepare(driver, url, "145,5125", "145512 5")
        shoot(driver, 1280, 800, False, os.path.join(docs, "web-desktop.png"))
        for name in ("web-phone.png", "web-desktop.png"):
            shrink(os.path.join(docs, name))
            print(os.path.join(docs, name))
    except Failure as failure:
        print(f"web-screenshots: {failure}", file=sys.stderr)
        return 1
    finally:
        quit_browser(driver)
        if program is not None:
            program.stop()
        sim.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
