#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Times Python Selenium against one chromedriver on one page, the way webdriver_bench times
the program's own client, and prints the figures as one JSON object on standard output.

Usage: selenium_bench.py CHROMEDRIVER URL ITERATIONS STARTS
"""
import json
import os
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


def new_driver(chromedriver):
    options = webdriver.ChromeOptions()
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses root inside its sandbox
    return webdriver.Chrome(service=Service(executable_path=chromedriver), options=options)


def time_starts_and_quits(chromedriver, url, starts):
    """Each session is started, loads the page, and is quit."""
    starting, quitting = [], []
    for _ in range(starts):
        began = time.perf_counter()
        driver = new_driver(chromedriver)
        starting.append((time.perf_counter() - began) * 1000.0)
        driver.get(url)
        began = time.perf_counter()
        driver.quit()
        quitting.append((time.perf_counter() - began) * 1000.0)
    return starting, quitting


def time_command(command, iterations):
    times = []
    cpu_began = time.process_time()
    for _ in range(iterations):
        began = time.perf_counter()
        command()
        times.append((time.perf_counter() - began) * 1000.0)
    cpu_ms = (time.process_time() - cpu_began) * 1000.0
    return {"times_ms": times, "cpu_ms_per_command": cpu_ms / iterations}


def main():
    chromedriver, url = sys.argv[1], sys.argv[2]
    iterations, starts = int(sys.argv[3]), int(sys.argv[4])
    starting, quitting = time_starts_and_quits(chromedriver, url, starts)
    results = {"session start": {"times_ms": starting}, "quit": {"times_ms": quitting}}

    driver = new_driver(chromedriver)
    try:
        driver.get(url)
        button = driver.find_element(By.CSS_SELECTOR, "#press")
        label = driver.find_element(By.CSS_SELECTOR, "#label")
        cookie = {"domain": "127.0.0.1", "name": "bench", "path": "/", "value": "1"}
        commands = [
            ("Find Element", lambda: driver.find_element(By.CSS_SELECTOR, "#press")),
            ("Element Click", button.click),
            ("Find + Click", lambda: driver.find_element(By.CSS_SELECTOR, "#press").click()),
            ("Get Element Text", lambda: label.text),
            ("Add Cookie", lambda: driver.add_cookie(cookie)),
        ]
        for name, command in commands:
            command()  # warm-up
            results[name] = time_command(command, iterations)
    finally:
        driver.quit()
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main()
