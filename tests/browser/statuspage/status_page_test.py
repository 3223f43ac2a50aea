"""The status page in a real browser: Debian's chromium, headless, driven through chromium-driver.

Two real consoles (vesk-consoled, each on its own vesk-modemsim) work one SQLite outbox that
vesk-api serves. The page must: refuse a wrong key; log in with a good one; show both consoles
with their signal and network; send a message through its form, with a problem shown beside the
field for a bad number, and show the row turn delivered as a console sends it and its report
arrives; show an inbound text that looks like markup as text, with no script run; show the webhook
endpoints, one whose real receiver refuses every delivery (its backlog and failure) and one whose
last failure reads like markup (as text); fit 390 px without sideways scrolling. Screenshots of
each run go to --out.

usage: status_page_test.py --bin BIN_DIR --out SCREENSHOT_DIR
Exit 77 (skipped) when chromium, its driver or selenium is missing, unless VESK_REQUIRE_BROWSER is
set (CI sets it, and installs them).
"""
import argparse
import http.server
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77


def find_browser():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def need(condition, what):
    if not condition:
        raise AssertionError(what)


class RefusingReceiver(http.server.BaseHTTPRequestHandler):
    """A webhook receiver that is failing: every delivery is answered 500."""
    posts = 0

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        RefusingReceiver.posts += 1
        self.send_response(500)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class Gateway:
    """Simulators, consoles and vesk-api in a private folder, stopped in reverse order."""

    def __init__(self, bin_dir, work):
        self.bin = bin_dir
        self.work = work
        self.procs = []
        self.data = os.path.join(work, "data")
        os.makedirs(self.data)
        for name in os.listdir(os.path.join(bin_dir, "DB")):
            shutil.copy(os.path.join(bin_dir, "DB", name), self.data)

    def spawn(self, args, log, env=None):
        out = open(os.path.join(self.work, log), "wb")
        p = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        self.procs.append(p)
        return p

    def modem(self, n, imei, network, signal_level):
        control = os.path.join(self.work, "modem%d.ctl" % n)
        link = os.path.join(self.work, "modem%d" % n)
        self.spawn([os.path.join(self.bin, "vesk-modemsim"), "--link", link, "--control", control,
                    "--imei", imei, "--network", network, "--signal", str(signal_level),
                    "--report-delay", "300"], "modemsim%d.out" % n)
        wait_until(lambda: os.path.exists(control), 10, "simulator %d to start" % n)
        return link, control

    def console(self, n, port):
        # A program folder of its own, so modem logs and lock files stay apart.
        folder = os.path.join(self.work, "console%d" % n)
        os.makedirs(folder)
        program = os.path.join(folder, "vesk-consoled")
        try:
            os.link(os.path.join(self.bin, "vesk-consoled"), program)
        except OSError:
            shutil.copy2(os.path.join(self.bin, "vesk-consoled"), program)
        shutil.copytree(os.path.join(self.bin, "DB"), os.path.join(folder, "DB"))
        settings = os.path.join(folder, "console.conf")
        with open(settings, "w") as f:
            f.write("[COM]\nAutoDetect=0\n[Resource]\nSendInterval=1\nReadInterval=1\n[Setup]\nRunWizard=0\n")
        env = dict(os.environ, VESK_SETTINGS=settings)
        self.spawn([program, "--data-folder", self.data, "--port", port], "console%d.log" % n, env)

    def api(self, scopes, receiver):
        settings = os.path.join(self.work, "api.conf")
        with open(settings, "w") as f:
            f.write("[Webhooks]\nAllow=127.0.0.0/8\n")  # the receiver is on this machine
        env = dict(os.environ, VESK_SETTINGS=settings)
        program = [os.path.join(self.bin, "vesk-api"), "--data-folder", self.data]
        key = subprocess.run(program + ["key", "add", "--name", "operator", "--scope", scopes],
                             check=True, capture_output=True, text=True, env=env).stdout.strip()
        subprocess.run(program + ["webhook", "add", "--url", receiver, "--description", "crm"],
                       check=True, capture_output=True, env=env)
        self.spawn(program + ["--listen", "127.0.0.1:0"], "api.log", env)
        found = []

        def serving():
            m = re.search(r"on 127\.0\.0\.1:(\d+)", open(os.path.join(self.work, "api.log")).read())
            if m:
                found.append(m.group(1))
            return bool(found)
        wait_until(serving, 15, "vesk-api to listen")
        return key, "http://127.0.0.1:%s" % found[0]

    def disabled_endpoint(self, last_failure):
        """An endpoint a 410 disabled, stored as another program would, with its last failed try."""
        db = sqlite3.connect(os.path.join(self.data, "SMSMessages.mdb"), timeout=10)
        with db:
            endpoint = db.execute(
                "INSERT INTO WebhookEndpoint (whUrl, whTypes, whSecret, whEnabled, whDisabledReason, whCreated)"
                " VALUES ('https://ops:hunter2@hooks.example.org/sms', ',message.failed,', 'whsec_x', 0,"
                " 'the receiver answered 410 Gone', 1)").lastrowid
            event = db.execute("INSERT INTO WebhookEvent (evType) VALUES ('webhook.test')").lastrowid
            delivery = db.execute("INSERT INTO WebhookDelivery (dlEndpoint, dlEvent, dlAttempts) VALUES (?, ?, 1)",
                                  (endpoint, event)).lastrowid
            db.execute("INSERT INTO WebhookAttempt (atDelivery, atTime, atStatus, atError) VALUES (?, ?, 0, ?)",
                       (delivery, int(time.time() * 1000), last_failure))
        db.close()
        return endpoint

    def deliver(self, control, sender, text):
        subprocess.run([os.path.join(self.bin, "vesk-modemsim"), "--send", control, "deliver", sender, text],
                       check=True, capture_output=True)

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in reversed(self.procs):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def wait_until(condition, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if condition():
                return
        except Exception:  # the page may be between two refreshes
            pass
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    required = bool(os.environ.get("VESK_REQUIRE_BROWSER"))
    browser, driver_path = find_browser(), shutil.which("chromedriver")
    try:
        from selenium import webdriver
        from selenium.common.exceptions import NoAlertPresentException
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
    except ImportError:
        webdriver = None
    if not browser or not driver_path or webdriver is None:
        print("SKIPPED: the browser tests need Debian's chromium, chromium-driver and python3-selenium "
              "(scripts/deps installs them)")
        return 1 if required else SKIP

    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="status-page-", dir=args.out)
    gw = Gateway(args.bin, work)
    receiver = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RefusingReceiver)
    threading.Thread(target=receiver.serve_forever, daemon=True).start()
    driver = None
    started = time.monotonic()
    try:
        link0, control0 = gw.modem(0, "356938035640101", "Vesk Mobile", 24)
        link1, control1 = gw.modem(1, "356938035640202", "Quillon Net", 12)
        gw.console(0, link0)
        gw.console(1, link1)
        key, base = gw.api("status:read,messages:send", "http://127.0.0.1:%d/hook" % receiver.server_port)
        hostile = "<img src=x onerror=alert(1)>"
        gone = gw.disabled_endpoint("TLS alert from " + hostile)

        options = webdriver.ChromeOptions()
        options.binary_location = browser
        for a in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                  "--window-size=1280,1000", "--user-data-dir=" + os.path.join(work, "chromium")):
            options.add_argument(a)
        driver = webdriver.Chrome(service=Service(driver_path), options=options)
        driver.set_page_load_timeout(20)
        by_id = lambda name: driver.find_element(By.ID, name)
        shot = lambda name: driver.save_screenshot(os.path.join(args.out, name + ".png"))

        # A wrong key is refused and nothing of the board shows.
        driver.get(base + "/")
        wait_until(lambda: by_id("login-key").is_displayed(), 10, "the login form")
        by_id("login-key").send_keys("vk_wrong")
        by_id("login-key").submit()
        wait_until(lambda: by_id("login-error").text.strip() != "", 10, "the refusal")
        need(not by_id("board").is_displayed(), "the board showed after a wrong key")
        shot("status-page-login-refused")

        # The right key, typed and entered from the keyboard.
        by_id("login-key").send_keys(key + "\n")
        wait_until(lambda: by_id("board").is_displayed(), 10, "the board after login")

        # Both consoles, with their signal and network.
        def two_cards():
            cards = driver.find_elements(By.CSS_SELECTOR, "#consoles li.card[data-state='running']")
            return len(cards) == 2 and all("Net" in c.text or "Mobile" in c.text for c in cards)
        wait_until(two_cards, 40, "two running console cards with their networks")
        text = by_id("consoles").text
        need("Vesk Mobile" in text and "Quillon Net" in text, "networks missing: " + text)
        need("%" in text, "signal missing: " + text)

        # A bad number: the API's problem beside the field, nothing queued.
        by_id("send-to").send_keys("07700 900123")
        by_id("send-text").send_keys("from the browser")
        by_id("send-form").submit()
        wait_until(lambda: by_id("send-to-problem").text.strip() != "", 10, "the problem beside To")
        shot("status-page-send-problem")

        # A good one, sent by a console and reported delivered.
        by_id("send-to").clear()
        by_id("send-to").send_keys("+447700900123")
        by_id("send-form").submit()
        wait_until(lambda: "Queued as message" in by_id("send-result").text, 10, "the queued answer")
        message = re.search(r"message (\d+)", by_id("send-result").text).group(1)
        row = "#outbound tr[data-id='%s']" % message
        wait_until(lambda: driver.find_element(By.CSS_SELECTOR, row).get_attribute("data-status") == "delivered",
                   30, "message %s to show delivered" % message)

        # Markup in an inbound text is text; no script runs.
        driver.execute_script("window.alert = function () { window.__alerted = true; };")
        gw.deliver(control0, "+447700900555", hostile)
        wait_until(lambda: hostile in by_id("inbound").text, 30, "the inbound text")
        need(not driver.find_elements(By.CSS_SELECTOR, "#inbound img"), "the inbound text became markup")
        need(not driver.execute_script("return window.__alerted === true;"), "a script ran from an inbound text")
        try:
            driver.switch_to.alert
            raise AssertionError("an alert opened")
        except NoAlertPresentException:
            pass

        # The webhook endpoints: the refusing receiver amber with its backlog and the status it
        # answered; the disabled one red, its failure shown as the text it is, its password not at all.
        def endpoints_shown():
            crm = driver.find_element(By.CSS_SELECTOR, "#webhooks li.card[data-id='1']")
            backlog = int(crm.find_element(By.CSS_SELECTOR, "dd.backlog").text)
            return (crm.get_attribute("data-state") == "failing" and "warn" in crm.get_attribute("class")
                    and backlog >= 2 and "HTTP 500" in crm.text)
        wait_until(endpoints_shown, 20, "the refusing receiver's card with its backlog and failure")
        red = driver.find_element(By.CSS_SELECTOR, "#webhooks li.card[data-id='%d']" % gone)
        need("bad" in red.get_attribute("class") and red.get_attribute("data-state") == "disabled",
             "the disabled endpoint is not red: " + red.get_attribute("class"))
        need(hostile in red.find_element(By.CSS_SELECTOR, "dd.failure").text, "the failure reason: " + red.text)
        need("hunter2" not in by_id("webhooks").text, "the URL's password shows")
        need(not driver.find_elements(By.CSS_SELECTOR, "#webhooks img"), "a failure reason became markup")
        need(not driver.execute_script("return window.__alerted === true;"), "a script ran from a failure reason")
        need(RefusingReceiver.posts >= 1, "the receiver was never tried")
        driver.set_window_size(1280, 1650)
        time.sleep(0.5)  # the chart and counts of this refresh
        shot("status-page")

        # A phone: 390 px wide, nothing wider than the screen.
        driver.set_window_size(390, 844)
        time.sleep(0.5)
        wide = driver.execute_script(
            "return [document.documentElement.scrollWidth, document.documentElement.clientWidth];")
        need(wide[0] <= wide[1], "the page scrolls sideways at 390 px: %s" % wide)
        shot("status-page-phone")

        print("status page: login refused and accepted, 2 consoles shown, message %s delivered, "
              "markup shown as text, webhook endpoints shown (receiver refused %d posts), 390 px fits; %.1f s"
              % (message, RefusingReceiver.posts, time.monotonic() - started))
        return 0
    except AssertionError as e:
        print("FAILED:", e)
        if driver:
            driver.save_screenshot(os.path.join(args.out, "status-page-failure.png"))
        for name in sorted(os.listdir(work)):
            if name.endswith((".log", ".out")):
                print("----", name)
                print(open(os.path.join(work, name), errors="replace").read()[-3000:])
        return 1
    finally:
        if driver:
            driver.quit()
        gw.stop()
        receiver.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
