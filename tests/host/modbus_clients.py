#!/usr/bin/python3
"""Modbus clients for the host's end-to-end tests, on pymodbus and on raw
sockets: modbus_clients.py SCENARIO PORT. Prints one line per step and exits
1 at the first step that fails. Every wait is bounded."""
import random
import socket
import struct
import sys
import threading
import time

from pymodbus.client import ModbusTcpClient

HOST = "127.0.0.1"
# Coils and registers of the Config0 map (brevanti-host --modbus-map).
OPEN_REQUEST, OPEN_LIMIT_NC, CLOSED_LIMIT_NC, MOTOR_RUN, MOTOR_OPEN, MOTOR_CLOSE = 0, 4, 5, 6, 10, 11
HOLD_PT, VALUE_COPY = 16, 32


def fail(text):
    print("FAIL " + text, flush=True)
    sys.exit(1)


START = time.monotonic()


def step(text):
    print("ok %.2fs %s" % (time.monotonic() - START, text), flush=True)


def client(port):
    c = ModbusTcpClient(HOST, port=port, timeout=3)
    if not c.connect():
        fail("cannot connect to %s:%d" % (HOST, port))
    return c


def coils(c, address, count):
    r = c.read_coils(address, count, slave=1)
    if r.isError():
        fail("read coils %d+%d: %s" % (address, count, r))
    return r.bits[:count]


def registers(c, address, count):
    r = c.read_holding_registers(address, count, slave=1)
    if r.isError():
        fail("read registers %d+%d: %s" % (address, count, r))
    return r.registers


def wait_until(what, predicate, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    fail("timed out waiting for " + what)


def expect_exception(what, response, code):
    if not response.isError() or getattr(response, "exception_code", None) != code:
        fail("%s: wanted exception %d, got %s" % (what, code, response))
    step("%s: exception %02d" % (what, code))


def raw_frame(function, body, unit=1, length_adjust=0, protocol=0):
    pdu = bytes([function]) + body
    return struct.pack(">HHHB", 0x4242, protocol, len(pdu) + 1 + length_adjust, unit) + pdu


def raw_exchange(port, data, half_close=False, seconds=3):
    """Sends data; returns what came back until the server closed or the time
    ran out, and whether it closed."""
    s = socket.create_connection((HOST, port), timeout=seconds)
    received = b""
    closed = False
    deadline = time.monotonic() + seconds
    try:
        s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        while time.monotonic() < deadline:
            s.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = s.recv(512)
            if not chunk:
                closed = True
                break
            received += chunk
            if not half_close and len(received) >= 9:
                break
    except socket.timeout:
        pass
    except OSError:
        closed = True  # reset, or closed before our half-close
    s.close()
    return received, closed


def time_ms(words):
    return struct.unpack(">i", struct.pack(">HH", *words))[0]


def door(port):
    c = client(port)
    wait_until("the door model's limits", lambda: coils(c, OPEN_LIMIT_NC, 2) == [True, False])
    state = coils(c, 0, 12)
    if state[MOTOR_OPEN] or state[MOTOR_CLOSE]:
        fail("a motor runs before any request: %s" % state)
    step("closed door: limits %s, motors %s" % (state[4:6], state[10:12]))

    r = c.write_coil(OPEN_REQUEST, True, slave=1)
    if r.isError():
        fail("write OPEN_REQUEST: %s" % r)
    wait_until("MOTOR_OPEN", lambda: coils(c, MOTOR_OPEN, 1)[0])
    step("OPEN_REQUEST written: MOTOR_OPEN TRUE")

    pt = time_ms(registers(c, HOLD_PT, 2))
    if pt != 10000:
        fail("HOLD_TIMER.PT reads %d ms" % pt)
    step("HOLD_TIMER.PT reads 10000 ms in two registers")
    r = c.write_registers(HOLD_PT, [0, 2500], slave=1)
    if r.isError():
        fail("write HOLD_TIMER.PT: %s" % r)
    wait_until("HOLD_TIMER.PT 2500", lambda: time_ms(registers(c, HOLD_PT, 2)) == 2500)
    step("HOLD_TIMER.PT written: 2500 ms")

    expect_exception("coil 100", c.read_coils(100, 1, slave=1), 2)
    expect_exception("read-only VALUE_COPY", c.write_register(VALUE_COPY, 7, slave=1), 2)
    expect_exception("TIME beyond range", c.write_registers(HOLD_PT, [0x8000, 0], slave=1), 3)
    expect_exception("half a TIME", c.write_register(HOLD_PT, 1, slave=1), 2)
    reply, _ = raw_exchange(port, raw_frame(5, struct.pack(">HH", OPEN_REQUEST, 0x1234)))
    if reply[7:9] != bytes([0x85, 3]):
        fail("coil value 0x1234: reply %s" % reply.hex())
    step("coil value 0x1234: exception 03")
    if time_ms(registers(c, HOLD_PT, 2)) != 2500:
        fail("a refused write changed HOLD_TIMER.PT")
    step("refused writes changed nothing")
    c.close()


def pollers(port):
    """8 clients poll the coils while the door runs; a ninth is turned away."""
    results = [None] * 8
    stop_at = time.monotonic() + 6

    def poll(index):
        c = client(port)
        seen = set()
        reads = 0
        while time.monotonic() < stop_at:
            r = c.read_coils(0, 20, slave=1)
            if r.isError():
                results[index] = "error %s" % r
                return
            reads += 1
            seen.add(r.bits[MOTOR_RUN])
        c.close()
        results[index] = (reads, seen)

    threads = [threading.Thread(target=poll, args=(i,), daemon=True) for i in range(8)]
    for t in threads:
        t.start()
    time.sleep(1)
    _, closed = raw_exchange(port, b"", seconds=3)
    if not closed:
        fail("a ninth client was served beyond --modbus-max-clients 8")
    step("a ninth client is closed at once")
    for t in threads:
        t.join(30)
    for i, r in enumerate(results):
        if not isinstance(r, tuple):
            fail("client %d: %s" % (i, r))
        reads, seen = r
        if reads < 20 or seen != {False, True}:
            fail("client %d: %d reads, MOTOR_RUN seen %s" % (i, reads, seen))
    step("8 clients: %s reads each, MOTOR_RUN seen off and on" % [r[0] for r in results])


def malformed(port):
    """Bad frames close their own connection; a good client keeps polling."""
    errors = []
    polls = [0]
    done = threading.Event()

    def good():
        c = client(port)
        while not done.is_set():
            r = c.read_holding_registers(0, 40, slave=1)
            if r.isError():
                errors.append(str(r))
                return
            polls[0] += 1
            time.sleep(0.01)
        c.close()

    poller = threading.Thread(target=good, daemon=True)
    poller.start()
    cases = [
        ("wrong length field", raw_frame(3, struct.pack(">HH", 0, 4), length_adjust=3)),
        ("length field too short", raw_frame(16, struct.pack(">HHBHH", 16, 2, 4, 0, 1), length_adjust=-2)),
        ("protocol not 0", raw_frame(3, struct.pack(">HH", 0, 4), protocol=7)),
        ("truncated header", raw_frame(3, struct.pack(">HH", 0, 4))[:4]),
    ]
    for what, data in cases:
        reply, closed = raw_exchange(port, data)
        if not closed:
            fail("%s: the connection stays open (reply %s)" % (what, reply.hex()))
        step("%s: connection closed" % what)
    reply, closed = raw_exchange(port, raw_frame(0x41, b""))
    if reply[7:9] != bytes([0xC1, 1]):
        fail("unknown function: reply %s" % reply.hex())
    step("unknown function: exception 01")
    _, closed = raw_exchange(port, b"", seconds=4)
    if not closed:
        fail("an idle client was not closed")
    step("an idle client is closed")
    generator = random.Random(13)
    for i in range(300):
        length = generator.randint(1, 270)
        data = bytes(generator.randrange(256) for _ in range(length))
        if generator.random() < 0.5 and length >= 8:
            # A sound header over random content reaches the request checks.
            data = struct.pack(">HHHB", i, 0, length - 6, 1) + data[7:]
        raw_exchange(port, data, half_close=True, seconds=3)
    step("300 random frames sent")
    done.set()
    poller.join(30)
    if errors or polls[0] < 10:
        fail("the good client: %d polls, errors %s" % (polls[0], errors))
    step("the good client polled %d times without an error" % polls[0])


def exchange_on(s, data):
    """Sends a frame on an open connection and returns one reply (9+ bytes)."""
    s.sendall(data)
    reply = b""
    deadline = time.monotonic() + 3
    while len(reply) < 9 and time.monotonic() < deadline:
        s.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = s.recv(512)
        if not chunk:
            fail("the server closed the connection after %s (reply %s)" % (data.hex(), reply.hex()))
        reply += chunk
    return reply


def functions(port):
    """Functions the server does not serve get exception 01 whatever their
    data, on a connection that stays open; Read Device Identification
    answers."""
    s = socket.create_connection((HOST, port), timeout=3)
    for function, data in [(8, b"\x00\x00\xa5\x37"), (20, b"\x07\x06\x00\x04\x00\x01\x00\x02"),
                           (24, b"\x00\x10"), (43, b"\x0d\x00\x00\x00"), (100, b"\x01" * 40),
                           (7, b""), (17, b""), (22, b"\x00\x01\x00\xf2\x00\x25"), (65, b"")]:
        reply = exchange_on(s, raw_frame(function, data))
        if reply[7:9] != bytes([function | 0x80, 1]):
            fail("function %d: reply %s" % (function, reply.hex()))
    reply = exchange_on(s, raw_frame(3, struct.pack(">HH", 0, 2)))
    if reply[7] != 3:
        fail("a read after the unknown functions: %s" % reply.hex())
    s.close()
    step("functions 8, 20, 24, 43/13, 100, 7, 17, 22, 65: exception 01, the connection served on")

    from pymodbus.mei_message import ReadDeviceInformationRequest
    c = client(port)
    basic = c.execute(ReadDeviceInformationRequest(read_code=1, object_id=0, slave=1))
    if basic.isError() or sorted(basic.information) != [0, 1, 2] or basic.information[0] != b"Brevanti":
        fail("basic device identification: %s" % basic)
    regular = c.execute(ReadDeviceInformationRequest(read_code=2, object_id=0, slave=1))
    if regular.isError() or regular.conformity != 0x82 or sorted(regular.information) != [0, 1, 2, 4, 5, 6]:
        fail("regular device identification: %s" % regular)
    if regular.information[1] != b"brevanti-host" or not regular.information[6].startswith(b"libBrevanti1"):
        fail("regular device identification: %s" % regular.information)
    one = c.execute(ReadDeviceInformationRequest(read_code=4, object_id=5, slave=1))
    if one.isError() or list(one.information) != [5] or one.information[5] != regular.information[5]:
        fail("model name alone: %s" % one)
    step("device identification: %s" % regular.information)
    expect_exception("VendorUrl alone (not held)",
                     c.execute(ReadDeviceInformationRequest(read_code=4, object_id=3, slave=1)), 2)
    reply = exchange_on(socket.create_connection((HOST, port), timeout=3), raw_frame(43, b"\x0e\x07\x00"))
    if reply[7:9] != bytes([0xAB, 3]):
        fail("read device id code 7: %s" % reply.hex())
    step("read device id code 7: exception 03")
    c.close()


def unit(port):
    """--modbus-unit 5: unit 5 is answered, another gets exception 0B."""
    c = client(port)
    r = c.read_holding_registers(HOLD_PT, 2, slave=5)
    if r.isError() or time_ms(r.registers) != 10000:
        fail("unit 5: %s" % r)
    step("unit 5 answered")
    expect_exception("unit 1", c.read_holding_registers(HOLD_PT, 2, slave=1), 0x0B)
    expect_exception("unit 255", c.read_coils(0, 1, slave=255), 0x0B)
    c.close()


def slots(port):
    """--modbus-max-clients 4: silent connections cannot lock pollers out."""
    start = time.monotonic()
    silent = [socket.create_connection((HOST, port), timeout=8) for _ in range(3)]
    poller = client(port)
    polls = [0]
    done = threading.Event()

    def poll():
        while not done.is_set():
            r = poller.read_coils(0, 8, slave=1)
            if r.isError():
                fail("the poller: %s" % r)
            polls[0] += 1
            time.sleep(0.05)

    thread = threading.Thread(target=poll, daemon=True)
    thread.start()
    time.sleep(0.3)
    # At the cap with nobody silent for 2 s yet: refused at once.
    _, closed = raw_exchange(port, b"", seconds=1)
    if not closed:
        fail("a fifth client was served while nobody had been silent for 2 s")
    step("a fifth client is refused while every slot is young")
    time.sleep(max(0, start + 2.3 - time.monotonic()))
    newcomer = client(port)
    if newcomer.read_coils(0, 8, slave=1).isError():
        fail("the newcomer is not served")
    step("after 2 s a newcomer takes a silent one's slot")
    # The silent ones are closed: one for the newcomer, the rest 5 s after
    # they connected.
    for s in silent:
        s.settimeout(max(0.1, start + 7 - time.monotonic()))
        try:
            if s.recv(16):
                fail("a silent connection got data")
        except socket.timeout:
            fail("a silent connection is still open after %.1f s" % (time.monotonic() - start))
        except OSError:
            pass
    step("every silent connection closed by %.1f s" % (time.monotonic() - start))
    done.set()
    thread.join(10)
    if polls[0] < 20:
        fail("the poller polled only %d times" % polls[0])
    step("the poller kept its slot: %d polls" % polls[0])
    newcomer.close()
    poller.close()


def refusals(port):
    """--modbus-max-clients 1, held by a poller: a burst of refusals, then one more."""
    poller = client(port)
    coils(poller, 0, 1)
    for _ in range(10):
        _, closed = raw_exchange(port, b"", seconds=1)
        if not closed:
            fail("a client beyond the cap was served")
        coils(poller, 0, 1)
    time.sleep(1.1)
    coils(poller, 0, 1)
    _, closed = raw_exchange(port, b"", seconds=1)
    if not closed:
        fail("a client beyond the cap was served")
    step("11 refused while the poller polled")
    poller.close()


def reconnects(port):
    """An HMI that connects for every poll."""
    for _ in range(5):
        c = client(port)
        coils(c, 0, 4)
        c.close()
    step("5 connections, one poll each")


if __name__ == "__main__":
    scenarios = {"door": door, "pollers": pollers, "malformed": malformed, "functions": functions,
                 "unit": unit, "slots": slots, "refusals": refusals, "reconnects": reconnects}
    scenarios[sys.argv[1]](int(sys.argv[2]))
    print("done", flush=True)
