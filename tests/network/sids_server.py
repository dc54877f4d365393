#!/usr/bin/env python3
"""A SatNOGS DB stand-in on 127.0.0.1 for the tests, following docs/satnogs.md.

POST /api/telemetry/ takes a SiDS form, checks every field's format and answers from
--answers (one status per POST, the last one repeated). Every POST is logged, as a JSON
line, before the answer is delayed or sent, so a client killed while waiting has still
been heard. GET /api/telemetry/?satellite=N serves the pages of --pages with cursor links.
With --tls-cert and --tls-key it speaks HTTPS. It listens on --port, or on a free port
when none is given; the port is printed as "PORT n" once the server listens.

As a SatNOGS Network stand-in, GET /api/observations/?norad_cat_id=N serves the pages of
--observations, a JSON object:
    {"pages": [[{"id": 101, "station_name": "...", "start": "...", "audio": "/path.ogg"
                 or null, ...}, ...] or "a page's raw text", ...],
     "paging": "cursor" (the next page in the body) or "link" (an array, a Link header),
     "truncate_once": [ids: the first download sends half the recording, then closes],
     "length_lies_once": [ids: the first download claims 1000 bytes more than it sends]}
and the recordings at /media/data_obs/ID.ogg.
The port is printed as "PORT n" once the server listens.
"""
import argparse
import json
import re
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

FIELD_FORMATS = {
    "noradID": re.compile(r"^[1-9][0-9]{0,8}$"),
    "source": re.compile(r"^[A-Z0-9/-]{3,20}$"),
    "timestamp": re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$"),
    "frame": re.compile(r"^(?:[0-9A-F]{2})+$"),
    "locator": re.compile(r"^longLat$"),
    "longitude": re.compile(r"^(?:180\.0+|1[0-7]\d\.\d+|\d{1,2}\.\d+)[EW]$"),
    "latitude": re.compile(r"^(?:90\.0+|\d{1,2}\.\d+)[NS]$"),
}


def problems_of(headers, form, norad):
    problems = []
    for name, pattern in FIELD_FORMATS.items():
        values = form.get(name, [])
        if len(values) != 1:
            problems.append(f"{name}: {len(values)} values")
        elif not pattern.match(values[0]):
            problems.append(f"{name}: bad format {values[0]!r}")
    if norad and form.get("noradID", [""])[0] != str(norad):
        problems.append("noradID: not the satellite's")
    if not headers.get("User-Agent", "").startswith("kovtel-decoder/"):
        problems.append("User-Agent: " + headers.get("User-Agent", ""))
    if headers.get("Content-Type", "") != "application/x-www-form-urlencoded":
        problems.append("Content-Type: " + headers.get("Content-Type", ""))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answers", default="201")
    parser.add_argument("--retry-after", default="")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--log", required=True)
    parser.add_argument("--norad", type=int, default=0)
    parser.add_argument("--pages", default="")
    parser.add_argument("--token", default="")
    parser.add_argument("--tls-cert", default="", help="serve HTTPS with this chain (PEM)")
    parser.add_argument("--tls-key", default="")
    parser.add_argument("--observations", default="")
    parser.add_argument("--port", type=int, default=0,
                        help="listen on this port (a server coming back where it was)")
    args = parser.parse_args()

    answers = [int(a) for a in args.answers.split(",")]
    pages = json.load(open(args.pages)) if args.pages else []
    network = json.load(open(args.observations)) if args.observations else {"pages": []}
    recordings = {}
    for page in network["pages"]:
        if isinstance(page, list):
            for observation in page:
                if observation.get("audio"):
                    recordings[observation["id"]] = observation["audio"]
    cut_once = {"truncate": set(network.get("truncate_once", [])),
                "lie": set(network.get("length_lies_once", []))}
    lock = threading.Lock()
    state = {"posts": 0}
    log = open(args.log, "a", buffering=1)

    def note(entry):
        with lock:
            log.write(json.dumps(entry) + "\n")
            log.flush()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def answer(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("ascii", "replace")
            form = parse_qs(body, keep_blank_values=True)
            with lock:
                index = state["posts"]
                state["posts"] += 1
            status = answers[min(index, len(answers) - 1)]
            problems = problems_of(self.headers, form, args.norad)
            if urlparse(self.path).path != "/api/telemetry/":
                problems.append("path: " + self.path)
            if problems:
                status = 400
            note({"method": "POST", "time": time.time(), "status": status,
                  "fields": {k: v[0] for k, v in form.items()}, "problems": problems})
            if args.delay:
                time.sleep(args.delay)
            headers = []
            if status in (429, 503) and args.retry_after:
                headers.append(("Retry-After", args.retry_after))
            reason = ("; ".join(problems) if problems else
                      {400: "frame: this satellite sends no such frame"}.get(status, ""))
            self.answer(status, json.dumps({"detail": reason}).encode() if reason else b"",
                        headers)

        def observations(self, query):
            if query.get("norad_cat_id") != [str(args.norad)]:
                return self.answer(400, b'{"detail": "norad_cat_id missing or unknown"}')
            cursor = int(query.get("cursor", query.get("page", ["0"]))[0])
            listed = network["pages"]
            if cursor >= len(listed):
                return self.answer(404, b'{"detail": "Invalid cursor"}')
            page = listed[cursor]
            if isinstance(page, str):
                return self.answer(200, page.encode(), [("Content-Type", "application/json")])
            port = self.server.server_address[1]
            results = []
            for observation in page:
                entry = {"ground_station": 7, "norad_cat_id": args.norad,
                         "end": observation["start"], "status": "good"}
                entry.update({k: v for k, v in observation.items() if k != "audio"})
                entry["payload"] = (f"{scheme}://127.0.0.1:{port}/media/data_obs/"
                                    f"{observation['id']}.ogg" if observation.get("audio")
                                    else None)
                results.append(entry)
            nxt = None
            if cursor + 1 < len(listed):
                key = "cursor" if network.get("paging", "cursor") == "cursor" else "page"
                nxt = (f"{scheme}://127.0.0.1:{port}/api/observations/?{key}={cursor + 1}"
                       f"&norad_cat_id={args.norad}")
            if network.get("paging", "cursor") == "link":
                headers = [("Content-Type", "application/json")]
                if nxt:
                    headers.append(("Link", f'<{nxt}>; rel="next"'))
                return self.answer(200, json.dumps(results).encode(), headers)
            body = json.dumps({"next": nxt, "previous": None, "results": results})
            self.answer(200, body.encode(), [("Content-Type", "application/json")])

        def recording(self, path):
            name = path.rsplit("/", 1)[-1]
            try:
                observation_id = int(name.split(".")[0])
                body = open(recordings[observation_id], "rb").read()
            except (ValueError, KeyError, OSError):
                return self.answer(404, b"no such recording")
            with lock:
                truncate = observation_id in cut_once["truncate"]
                lie = observation_id in cut_once["lie"]
                cut_once["truncate"].discard(observation_id)
                cut_once["lie"].discard(observation_id)
            if not truncate and not lie:
                return self.answer(200, body, [("Content-Type", "audio/ogg")])
            self.send_response(200)
            self.send_header("Content-Type", "audio/ogg")
            self.send_header("Content-Length", str(len(body) + (1000 if lie else 0)))
            self.end_headers()
            self.wfile.write(body if lie else body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True

        def do_GET(self):
            url = urlparse(self.path)
            query = parse_qs(url.query)
            note({"method": "GET", "time": time.time(), "path": self.path,
                  "authorization": self.headers.get("Authorization", ""),
                  "user_agent": self.headers.get("User-Agent", "")})
            if url.path == "/api/observations/":
                return self.observations(query)
            if url.path.startswith("/media/data_obs/"):
                return self.recording(url.path)
            if url.path != "/api/telemetry/" or query.get("satellite") != [str(args.norad)]:
                return self.answer(400, b'{"detail": "satellite missing or unknown"}')
            if args.token and self.headers.get("Authorization") != "Token " + args.token:
                return self.answer(401, b'{"detail": "Invalid token."}')
            cursor = int(query.get("cursor", ["0"])[0])
            if cursor >= len(pages):
                return self.answer(404, b'{"detail": "Invalid cursor"}')
            page = pages[cursor]
            if isinstance(page, str):
                return self.answer(200, page.encode(), [("Content-Type", "application/json")])
            port = self.server.server_address[1]
            nxt = None
            if cursor + 1 < len(pages):
                nxt = (f"{scheme}://127.0.0.1:{port}/api/telemetry/?cursor={cursor + 1}"
                       f"&satellite={args.norad}")
            body = json.dumps({"next": nxt, "previous": None, "results": page})
            self.answer(200, body.encode(), [("Content-Type", "application/json")])

    scheme = "https" if args.tls_cert else "http"
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
