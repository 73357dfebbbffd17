#!/usr/bin/python3
"""The host's real messages against the published JSON Schemas (docs/schema).

Starts the stand-in client application in a private TMPDIR, sends the host
one request of every command of its table (command_table.py) and two it
must refuse, as a browser would, and checks each request, each response and
each line the host sent the client against its schema. Debian's
python3-jsonschema, draft 2020-12.

    validate_schemas.py SCHEMA_DIR HOST CLIENT_STUB
    validate_schemas.py --received FILE SCHEMA_DIR

With --received, FILE holds [request, response] pairs a real browser sent
and received (the end-to-end test writes it): each response is checked
against its command's schema, and each request the host accepted against
its own.

    validate_schemas.py --doctor-reports FOLDER SCHEMA_DIR

With --doctor-reports, every file in FOLDER is a report the doctor printed
with --json (the doctor's tests keep them there), checked against
doctor-report.json.
"""
import json
import os
import pathlib
import struct
import subprocess
import sys
import tempfile

import jsonschema

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
import command_table


def frame(message):
    body = json.dumps(message, separators=(",", ":")).encode()
    return struct.pack("=I", len(body)) + body


def frames(data):
    while data:
        (length,) = struct.unpack("=I", data[:4])
        yield json.loads(data[4 : 4 + length])
        data = data[4 + length :]


def checker(schema_dir):
    schemas = {}
    for path in pathlib.Path(schema_dir).glob("*.json"):
        schema = json.loads(path.read_text())
        jsonschema.Draft202012Validator.check_schema(schema)
        schemas[path.name] = schema
    store = {schema["$id"]: schema for schema in schemas.values()}

    def check(name, instance):
        schema = schemas[name]
        resolver = jsonschema.RefResolver(schema["$id"], schema, store=store)
        jsonschema.Draft202012Validator(schema, resolver=resolver).validate(instance)

    return schemas, check


def received(file, schema_dir):
    schemas, check = checker(schema_dir)
    pairs = json.loads(pathlib.Path(file).read_text())
    for request, response in pairs:
        command = request.get("command")
        if f"{command}.response.json" in schemas:
            check(f"{command}.response.json", response)
        else:
            check("error.response.json", response)
        if response.get("ok"):
            check(f"{command}.request.json", request)
    print(f"{len(pairs)} requests and responses a browser exchanged match their schemas")


def exchange(host, stub, requests, start_reply='{"ok":true,"port":51820,"protocol":"wireguard"}'):
    """The host's responses to requests, and the lines it sent the stand-in."""
    with tempfile.TemporaryDirectory() as tmp:
        environment = {**os.environ, "TMPDIR": tmp}
        record = os.path.join(tmp, "record")
        client = subprocess.Popen(
            [stub, "--record", record, "--start-reply", start_reply,
             "--status-reply", '{"ok":true,"connected":true,"protocol":"wireguard"}'],
            env=environment, stdout=subprocess.PIPE, text=True)
        try:
            if not client.stdout.readline().startswith("Serving "):
                sys.exit("the stand-in client application did not start")
            answer = subprocess.run([host], input=b"".join(frame(r) for r in requests),
                                    env=environment, capture_output=True, timeout=120).stdout
        finally:
            client.terminate()
            client.wait()
        lines = pathlib.Path(record).read_text().splitlines() if os.path.exists(record) else []
    return list(frames(answer)), lines


def main(schema_dir, host, stub):
    schemas, check = checker(schema_dir)

    session = {"browserSessionId": "tab-1"}
    requests = [
        ("ping", {"id": "1", "command": "ping"}),
        ("hello", {"id": "2", "command": "hello"}),
        ("startBrowserTunnel", {"id": "3", "command": "startBrowserTunnel",
                                "payload": {**session, "location": {"country": "de"},
                                            "accountToken": "example-token"}}),
        ("getBrowserTunnelStatus", {"id": "4", "command": "getBrowserTunnelStatus",
                                    "payload": session}),
        ("stopBrowserTunnel", {"id": "5", "command": "stopBrowserTunnel", "payload": session}),
        (None, {"id": "6", "command": "teleport"}),
        (None, {"command": "ping"}),
    ]
    source = pathlib.Path(__file__).resolve().parents[2]
    table = [name for name, _ in command_table.commands(source)]
    if sorted(c for c, _ in requests if c) != sorted(table):
        sys.exit(f"the requests here are not one of each command of the host's table {table}")
    responses, lines = exchange(host, stub, [r for _, r in requests])
    if len(responses) != len(requests):
        sys.exit(f"{len(responses)} responses to {len(requests)} requests")
    for (command, request), response in zip(requests, responses):
        if command:
            check(f"{command}.request.json", request)
            check(f"{command}.response.json", response)
            if not response["ok"]:
                sys.exit(f"{command} failed: {response}")
        else:
            check("error.response.json", response)
    if [json.loads(line)["command"] for line in lines] != ["start", "status"]:
        sys.exit(f"the client was sent {lines}")
    for line in lines:
        check(f"client-{json.loads(line)['command']}.json", json.loads(line))

    # A start's result is the client's reply relayed whole: whatever the
    # client puts in it, the response matches its schema.
    start = requests[2][1]
    odd_replies = ['{"ok":true,"port":70000,"protocol":"wireguard"}',
                   '{"ok":true,"port":-1}',
                   '{"ok":true,"port":"51820","protocol":7,"extra":[1.50]}']
    for reply in odd_replies:
        (response,), _ = exchange(host, stub, [start], start_reply=reply)
        if response.get("ok") is not True:
            sys.exit(f"the start answered {reply} failed: {response}")
        check("startBrowserTunnel.response.json", response)

    # What the documents say of the lines and replies, checked on the host's
    # real output. Control characters in a token: line feed and tab as two-
    # byte escapes, the rest below U+0020 as six-byte ones.
    token_start = {**start, "payload": {**start["payload"], "accountToken": "a\nb\tc\u0001d"}}
    _, (line,) = exchange(host, stub, [token_start])
    if '"account_token":"a\\nb\\tc\\u0001d"' not in line:
        sys.exit(f"the token's control characters were sent as {line}")
    # Whole numbers within 64 bits are relayed exactly; past 2^63 - 1 they
    # are rounded as doubles.
    (response,), _ = exchange(host, stub, [start], start_reply=(
        '{"ok":true,"exact":9007199254740993,"lowest":-9223372036854775808,'
        '"past":9223372036854775808}'))
    check("startBrowserTunnel.response.json", response)
    numbers = {key: response["result"][key] for key in ("exact", "lowest", "past")}
    if numbers != {"exact": 2**53 + 1, "lowest": -2**63, "past": 9223372036854776000}:
        sys.exit(f"the start reply's numbers were relayed as {numbers}")
    # A status can fail: a session id too long to send back.
    long_id = "s" * (1048576 - 80)
    status = {"id": "4", "command": "getBrowserTunnelStatus",
              "payload": {"browserSessionId": long_id}}
    if len(frame(status)) - 4 > 1048576:
        sys.exit("the long status request is itself too long")
    (response,), _ = exchange(host, stub, [status])
    check("getBrowserTunnelStatus.response.json", response)
    if response != {"id": "4", "ok": False, "error": "Native response too large"}:
        sys.exit(f"a status too large to answer got {str(response)[:200]}")

    print(f"{len(requests)} requests, their responses, {len(lines)} client lines and "
          f"{len(odd_replies)} odd client replies relayed match their schemas, and so do "
          "the escapes, numbers and failing status the documents describe")


def doctor_reports(folder, schema_dir):
    _, check = checker(schema_dir)
    reports = sorted(pathlib.Path(folder).glob("*.json"))
    if not reports:
        sys.exit(f"no doctor report in {folder}")
    for path in reports:
        try:
            check("doctor-report.json", json.loads(path.read_bytes()))
        except (ValueError, jsonschema.ValidationError) as error:
            sys.exit(f"{path}: {error}")
    print(f"{len(reports)} doctor reports match doctor-report.json")


if __name__ == "__main__":
    if sys.argv[1] == "--received":
        received(*sys.argv[2:])
    elif sys.argv[1] == "--doctor-reports":
        doctor_reports(*sys.argv[2:])
    else:
        main(*sys.argv[1:])
