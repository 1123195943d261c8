# SPDX-License-Identifier: Apache-2.0
"""ravo-web's JSON interface: what it tells, what it changes, whom it lets in, and what it does to hostile requests."""

import contextlib
import json
import os
import signal
import socket
import ssl
import subprocess
import time

import pytest

from managed import Daemon
from ravolab.process import wait_for
from ravolab.relay import BUILD, REPOSITORY
from webbed import PASSWORD, Web, descriptors

REFUSALS = {302020: "DHCP relay server ip error ", 302022: "DHCP relay server exitsted already ",
            302023: "DHCP relay server full ", 302024: "No DHCP relay server on this interface "}


@pytest.fixture(scope="module")
def daemon(tmp_path_factory):
    daemon = Daemon(tmp_path_factory.mktemp("webbed"), devices=["vlan10", "vlan20"])
    daemon.namespace.ip("addr add 10.10.0.1/24 dev vlan10", "link set vlan10 up", "link set vlan20 up")
    daemon.start()
    yield daemon
    daemon.close()


@pytest.fixture(scope="module")
def web(daemon, tmp_path_factory):
    web = Web(tmp_path_factory.mktemp("web"), daemon.socket, users=["alice", "mallory"], readers=["bob"]).start()
    yield web
    assert web.stop() == 0, web.log


@pytest.fixture
def alice(web):
    """An administrator; the sign-ins of one test do not make the next one wait."""
    return sign_in(web, "alice")


def sign_in(web, name):
    def tried():
        with contextlib.suppress(AssertionError):
            return web.user(name)
    return wait_for(tried, 20, f"sign-in of {name}", interval=0.3)


def test_the_daemons_audit_names_the_user_of_the_page(web, alice, daemon):
    assert alice.ask("PUT", "/interfaces/vlan10/trust", {"trusted": True}) == (200, {"done": True})
    assert alice.ask("PUT", "/interfaces/vlan10/trust", {"trusted": False}) == (200, {"done": True})
    lines = [line.split(" session ")[0].split(" audit: ")[1] + line.partition(": web")[2]
             for line in daemon.sh("-c", "show logging").splitlines() if ": web set dhcp relay ifsettings vlan10" in line]
    assert lines[-2:] == ["user root for alice, set dhcp relay ifsettings vlan10 1: done",
                          "user root for alice, set dhcp relay ifsettings vlan10 0: done"]


def refusal(code):
    return {"code": code, "text": REFUSALS[code]}


def test_a_server_is_added_and_removed_and_the_shell_shows_it(web, alice, daemon):
    servers = "/interfaces/vlan10/servers"
    assert alice.ask("POST", servers, {"address": "192.0.2.11"}) == (200, {"done": True})
    assert "vlan10 Relay IP Address\n 192.0.2.11 " in daemon.sh("-c", "show ip dhcp relay")
    assert alice.get("/interfaces?search=vlan10")["interfaces"][0]["servers"] == ["192.0.2.11"]
    assert alice.ask("POST", servers, {"address": "192.0.2.11"}) == (409, refusal(302022))
    assert alice.ask("POST", servers, {"address": "192.0.2.300"}) == (422, refusal(302020))
    for last in (12, 13, 14):
        assert alice.ask("POST", servers, {"address": f"192.0.2.{last}"})[0] == 200
    assert alice.ask("POST", servers, {"address": "192.0.2.15"}) == (409, refusal(302023))
    assert alice.ask("DELETE", servers + "/192.0.2.12") == (200, {"done": True})
    assert alice.ask("DELETE", servers + "/192.0.2.12") == (404, refusal(302024))
    assert alice.get("/interfaces?search=vlan10")["interfaces"][0]["servers"] == ["192.0.2.11", "192.0.2.13",
                                                                                  "192.0.2.14"]
    assert alice.ask("POST", "/interfaces/vlan777/servers", {"address": "192.0.2.1"})[0] in (404, 200)
    assert 'audit: user alice from 127.0.0.1: add server "192.0.2.11" to vlan10: done\n' in web.log
    assert 'audit: user alice from 127.0.0.1: add server "192.0.2.11" to vlan10: refused, 302022\n' in web.log


def test_trust_and_clear(alice, daemon):
    trusted = "List of Trusted sources of relay agent information option:\nvlan20"
    assert alice.ask("PUT", "/interfaces/vlan20/trust", {"trusted": True}) == (200, {"done": True})
    assert trusted in daemon.sh("-c", "show ip dhcp relay")
    # A server that is added leaves the trust as it is.
    assert alice.ask("POST", "/interfaces/vlan20/servers", {"address": "192.0.2.9"})[0] == 200
    assert trusted in daemon.sh("-c", "show ip dhcp relay")
    assert alice.ask("DELETE", "/interfaces/vlan20") == (200, {"done": True})
    shown = alice.get("/interfaces?search=vlan20")["interfaces"][0]
    assert (shown["servers"], shown["trusted"]) == ([], False)


def test_configuration_is_shown_compared_and_saved(alice, daemon):
    assert alice.ask("POST", "/interfaces/vlan10/servers", {"address": "192.0.2.77"})[0] == 200
    before = alice.get("/configuration")
    assert [" interface vlan10", "+ ip dhcp relay address 192.0.2.77"] == [
        line for line in before["difference"] if "interface vlan10" in line or "192.0.2.77" in line]
    assert alice.ask("POST", "/configuration/save") == (200, {"done": True})
    after = alice.get("/configuration")
    assert (after["difference"], "192.0.2.77" in after["saved"]) == ([], True)
    assert "192.0.2.77" in daemon.startup.read_text()
    assert alice.ask("DELETE", "/interfaces/vlan10/servers/192.0.2.77")[0] == 200


def test_who_may_what(web, alice):
    bob = sign_in(web, "bob")
    assert bob.session["role"] == "reader"
    assert bob.get("/settings")["hops"] == 4
    assert bob.ask("POST", "/interfaces/vlan10/servers", {"address": "192.0.2.50"}) == (
        403, {"code": 403, "text": "user bob may only look"})
    assert "HttpOnly; SameSite=Strict" in bob.set_cookie
    assert alice.ask("POST", "/configuration/save", csrf=False)[0] == 403
    assert alice.ask("POST", "/configuration/save", csrf=False, X_CSRF_Token=bob.session["csrf"])[0] == 403
    for path in ("settings", "interfaces", "servers", "clients", "statistics", "transactions", "advice", "history",
                 "events", "configuration", "clients/02:00:00:00:00:01"):
        assert web.request("GET", f"/api/v1/{path}")[0] == 401, path
    assert alice.ask("DELETE", "/session")[0] == 200
    assert alice.ask("GET", "/settings")[0] == 401


def test_requests_from_another_site_are_refused(web, alice):
    for told in ({"Origin": "http://evil.example"}, {"Sec_Fetch_Site": "cross-site"}, {"Origin": "null"}):
        assert alice.ask("GET", "/settings", **told)[0] == 403, told
        assert alice.ask("POST", "/interfaces/vlan10/servers", {"address": "192.0.2.60"}, **told)[0] == 403, told
    assert alice.ask("GET", "/settings", Origin=f"http://127.0.0.1:{web.port}")[0] == 200
    _, headers, _ = web.request("GET", "/")
    assert headers["Content-Security-Policy"].startswith("default-src 'none'; script-src 'self'; style-src 'self'")
    assert headers["X-Content-Type-Options"] == "nosniff"


def test_metrics_are_for_this_host_or_a_token(web):
    with_token = {"Authorization": "Bearer 0123456789abcdefTOKEN"}
    assert web.request("GET", "/metrics")[0] == 200
    for told in ({"X-Forwarded-For": "203.0.113.5"}, {"Host": "rebound.example"}):
        assert web.request("GET", "/metrics", headers=told)[0] == 401, told
        assert web.request("GET", "/metrics", headers={**told, **with_token})[0] == 200, told
        assert web.request("GET", "/metrics", headers={**told, "Authorization": "Bearer wrong"})[0] == 401, told


def test_bodies_that_are_none(alice):
    servers = "/interfaces/vlan10/servers"
    for body in ("", "[]", "{", "null", '{"address": 5}', '{"address": "192.0.2.1", "more": 1}', "{}",
                 '{"address": "192.0.2.1\\n1 show"}', "[" * 2000):
        assert alice.ask("POST", servers, body)[0] == 400, body
    assert alice.ask("POST", servers, '{"address": "192.0.2.1"}', Content_Type="text/plain")[0] == 400
    for name in ("vlan10%20x", "vlan10%0aexit", "..", "%2e%2e", "vlan10%2fx", "a" * 200, "vlan10%"):
        assert alice.ask("POST", f"/interfaces/{name}/servers", {"address": "192.0.2.1"})[0] in (400, 404), name


def test_malformed_and_oversized_requests(web, daemon):
    before = daemon.sh("-c", "show running-config")
    for data in (b"\r\n\r\n", b"GET\r\n\r\n", b"GET / HTTP/9.9\r\n\r\n", b"\0" * 300, os.urandom(4000),
                 b"GET " + b"/" * 9000 + b" HTTP/1.1\r\n\r\n", b"GET / HTTP/1.1\r\n" + b"X: y\r\n" * 3000 + b"\r\n",
                 b"GET / HTTP/1.1\r\nA" + b"a" * 20000 + b": b\r\n\r\n", b"BREW / HTTP/1.1\r\n\r\n",
                 b"OPTIONS * HTTP/1.1\r\n\r\n", b"POST /api/v1/session HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
                 b"POST /api/v1/session HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n{}",
                 b"POST /api/v1/session HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + b"x" * 5000,
                 b"POST /api/v1/session HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n" + b"x" * 9000,
                 b"GET /%00 HTTP/1.1\r\n\r\n", b"GET http://other/ HTTP/1.1\r\n\r\n"):
        answer = web.raw(data)
        assert answer[9:12] in (b"", b"400", b"403", b"404", b"405", b"413", b"501"), (data[:60], answer[:200])
    for target in ("/../etc/passwd", "/%2e%2e/x", "/api/v1/nothing", "/api/v2/health", "/x.js"):
        assert web.request("GET", target)[0] in (400, 404), target
    assert web.request("PUT", "/api/v1/health")[0] == 405
    assert web.request("GET", "/api/v1/health")[0] == 200
    assert daemon.sh("-c", "show running-config") == before


def test_a_body_of_4_kib_is_read_and_one_byte_more_is_not(web):
    head = b"POST /api/v1/session HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
    for size, status in ((4096, b"400"), (4097, b"413")):
        assert web.raw(head % size + b"x" * size)[9:12] == status, size


def test_a_list_has_a_thousand_elements_and_no_more(alice):
    assert [alice.ask("GET", f"/interfaces?limit={number}")[0] for number in (1000, 1001)] == [200, 400]


def test_thirty_two_pages_have_live_events_and_one_more_has_none(web, alice):
    ask = f"GET /api/v1/events HTTP/1.1\r\nHost: x\r\nCookie: {alice.cookie}\r\n\r\n".encode()
    links = []
    try:
        for _ in range(33):
            links.append(socket.create_connection(("127.0.0.1", web.port), timeout=20))
            links[-1].sendall(ask)
            head = links[-1].recv(65536)
            assert head[9:12] == (b"200" if len(links) <= 32 else b"503"), (len(links), head)
    finally:
        for link in links:
            link.close()


def test_a_thousand_connections_and_slow_ones(web):
    """Neither those that say nothing nor those that drip keep others out for good."""
    links = []
    try:
        for number in range(1000):
            link = socket.socket()
            link.setblocking(False)
            link.connect_ex(("127.0.0.1", web.port))
            links.append(link)
        wait_for(lambda: descriptors(web.process.pid) <= 600, 30, "end of the connections that are too many")
        assert web.process.poll() is None
        for link in links[:20]:
            with contextlib.suppress(OSError):
                link.send(b"GET / HT")

        def served():
            with contextlib.suppress(OSError):
                return web.request("GET", "/api/v1/health", timeout=2)[0] == 200
        wait_for(served, 60, "answer beside a thousand silent connections", interval=0.5)
    finally:
        for link in links:
            link.close()
    wait_for(lambda: descriptors(web.process.pid) < 40, 30, "end of the connections")


def test_failed_sign_ins_slow_an_address_down(daemon, tmp_path):
    web = Web(tmp_path, daemon.socket).start()
    try:
        def tried(password):
            status, headers, _ = web.request("POST", "/api/v1/session",
                                             json.dumps({"user": "alice", "password": password}),
                                             {"Content-Type": "application/json"})
            return status, int(headers.get("Retry-After", 0))
        failed = 0
        while failed < 5:
            status, wait = tried("wrong password")
            failed += status == 401
            assert status in (401, 429) and wait <= 1, (status, wait)
            time.sleep(0.05 if status == 401 else 0.3)
        status, wait = tried(PASSWORD)
        assert status == 429 and 30 < wait <= 60, (status, wait)
        assert 'audit: sign-in of user "alice" from 127.0.0.1 refused\n' in web.log
    finally:
        assert web.stop() == 0


def test_the_daemon_gone_hung_and_back(web, alice, daemon):
    def health():
        return web.request("GET", "/api/v1/health")

    daemon.process.stop()
    gone = {"code": 503, "text": f"{daemon.socket}: no ravod is running there: there is no such socket"}
    wait_for(lambda: alice.ask("GET", "/settings") == (503, gone), 20, "word that the daemon is gone", interval=0.2)
    assert (health()[0], json.loads(health()[2])["status"]) == (503, "down")
    assert web.request("GET", "/metrics")[0] == 503
    daemon.start()
    wait_for(lambda: health()[0] == 200, 20, "health again", interval=0.2)
    os.kill(daemon.process.pid, signal.SIGSTOP)
    try:
        started = time.monotonic()
        assert web.request("GET", "/style.css")[0] == 200
        assert time.monotonic() - started < 2, "the page waits for the daemon"
        status, value = alice.ask("GET", "/interfaces")
        assert (status, value["text"]) == (503, f"{daemon.socket}: ravod does not answer")
    finally:
        os.kill(daemon.process.pid, signal.SIGCONT)
    wait_for(lambda: health()[0] == 200, 20, "health again", interval=0.2)


def test_a_crowd_asks_the_daemon_once(web, alice, daemon):
    """Pages share what the daemon said."""
    alice.get("/interfaces")
    before = cpu(daemon.process.pid)
    for _ in range(200):
        alice.get("/interfaces")
    assert cpu(daemon.process.pid) - before <= 10, "hundredths of a second of the daemon for 200 reads"


def cpu(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(") ", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def test_events_come_as_they_happen(web, alice):
    with socket.create_connection(("127.0.0.1", web.port), timeout=20) as link:
        link.sendall(f"GET /api/v1/events HTTP/1.1\r\nHost: x\r\nCookie: {alice.cookie}\r\n\r\n".encode())
        seen = b""
        while seen.count(b"event: now\ndata: {") < 3:
            seen += link.recv(65536)
    assert b"Content-Type: text/event-stream" in seen
    assert descriptors(web.process.pid) < 60


def test_tls_and_where_plain_is_allowed(daemon, tmp_path):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                    tmp_path / "key.pem", "-out", tmp_path / "cert.pem", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    web = Web(tmp_path, daemon.socket, "--tls-certificate", tmp_path / "cert.pem", "--tls-key", tmp_path / "key.pem")
    web.start()
    try:
        context = ssl.create_default_context(cafile=tmp_path / "cert.pem")
        with socket.create_connection(("127.0.0.1", web.port), timeout=20) as plain:
            with context.wrap_socket(plain, server_hostname="127.0.0.1") as link:
                link.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
                answer = b""
                while piece := link.recv(65536):
                    answer += piece
        assert answer.startswith(b"HTTP/1.1 200 OK\r\n") and b'"status":"up"' in answer
        assert b"HTTP/1.1 200" not in web.raw(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    finally:
        assert web.stop() == 0, web.log
    refused = subprocess.run([BUILD / "ravo-web", "--listen", "0.0.0.0:0"], capture_output=True, text=True, timeout=20)
    assert refused.returncode == 2 and "--allow-plain" in refused.stderr, refused.stderr


def test_accounts(daemon, tmp_path):
    web = Web(tmp_path, daemon.socket)
    assert "at least 8 characters" in web.tool("--set-password", "carol", input="short\n", status=1)
    assert "no account of user dave" in web.tool("--account-role", "dave=reader", status=1)
    assert "is no name of a user" in web.tool("--set-password", "a:b", input=PASSWORD + "\n", status=1)
    text = web.accounts.read_text()
    assert text.splitlines()[1].startswith("alice:admin:$y$") and PASSWORD not in text
    assert web.accounts.stat().st_mode & 0o777 == 0o640
    web.accounts.chmod(0o644)
    refused = subprocess.run([BUILD / "ravo-web", "--listen", "127.0.0.1:0", "--accounts", web.accounts],
                             capture_output=True, text=True, timeout=20)
    assert refused.returncode == 1 and "chmod 640" in refused.stderr, refused.stderr


def asset(name):
    """A file that only tests read, fetched when it is not there."""
    fetched = subprocess.run([REPOSITORY / "packaging" / "test-assets", name.split("/")[0]], capture_output=True,
                             text=True, timeout=120)
    if fetched.returncode != 0:
        pytest.skip(f"{name} cannot be had: {fetched.stderr.strip()}")
    return REPOSITORY / "build" / "test-assets" / name


def test_the_description_is_one(web):
    """openapi.json is an OpenAPI document, as the format's own schema judges."""
    jsonschema = pytest.importorskip("jsonschema")
    schema = json.loads(asset("openapi-schemas/schemas/v3.0/schema.json").read_text())
    status, _, text = web.request("GET", "/api/v1/openapi.json")
    assert status == 200
    jsonschema.Draft4Validator(schema).validate(json.loads(text))


def test_live_answers_are_as_described(web, alice, daemon):
    jsonschema = pytest.importorskip("jsonschema")
    doc = json.loads(web.request("GET", "/api/v1/openapi.json")[2])

    def judge(operation, status, value):
        answer = operation["responses"][str(status)]
        if "$ref" in answer:
            answer = doc["components"]["responses"][answer["$ref"].rsplit("/", 1)[1]]
        schema = answer["content"]["application/json"]["schema"]
        jsonschema.Draft4Validator({**schema, "components": doc["components"]}).validate(value)

    servers = "/interfaces/vlan10/servers"
    asked = [("GET", path, path, None) for path, verbs in doc["paths"].items() if "get" in verbs and "{" not in path
             and path not in ("/events", "/openapi.json")]
    asked += [("DELETE", "/interfaces/{NAME}", "/interfaces/vlan10", None), ("GET", "/clients/{MAC}", "/clients/02:00:00:00:00:01", None),
              ("GET", "/clients/{MAC}", "/clients/x", None),
              ("POST", "/interfaces/{NAME}/servers", servers, {"address": "192.0.2.99"}),
              ("POST", "/interfaces/{NAME}/servers", servers, {"address": "192.0.2.99"}),
              ("POST", "/interfaces/{NAME}/servers", servers, {"address": "x"}),
              ("POST", "/interfaces/{NAME}/servers", servers, {}),
              ("PUT", "/interfaces/{NAME}/trust", "/interfaces/vlan10/trust", {"trusted": False}),
              ("DELETE", "/interfaces/{NAME}/servers/{ADDRESS}", servers + "/192.0.2.99", None),
              ("DELETE", "/interfaces/{NAME}/servers/{ADDRESS}", servers + "/192.0.2.99", None),
              ("DELETE", "/interfaces/{NAME}", "/interfaces/vlan10", None),
              ("POST", "/configuration/save", "/configuration/save", None)]
    judged = set()
    for method, path, target, body in asked:
        status, value = alice.ask(method, target, body)
        judge(doc["paths"][path][method.lower()], status, value)
        judged.add((method, path, status))
    assert {("POST", "/interfaces/{NAME}/servers", status) for status in (200, 400, 409, 422)} <= judged
    assert ("GET", "/statistics", 200) in judged
