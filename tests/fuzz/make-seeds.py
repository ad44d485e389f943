#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: OUTDIR/<target>/<seed> for every
target, from the repository's own data (golden sources and binaries, examples,
settings files) and from a few inputs written here that reach the parts a fuzzer
finds slowly (valid KORVO packets, checksummed datagrams, a state file).

    tests/fuzz/make-seeds.py OUTDIR
"""
import json
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def write(out, target, name, data):
    d = out / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def datagram(addr, cmd, typ, motor, value):
    b = bytes([addr, cmd, typ, motor]) + (value & 0xFFFFFFFF).to_bytes(4, "big")
    return b + bytes([sum(b) & 0xFF])


def korvo_packet(code, data):
    body = bytearray([code, 0xF0 + len(data) // 16, 0xF0 + len(data) % 16])
    for b in data:
        if b in (0x02, 0x03, 0x06, 0x10, 0x15):
            body.append(0x10)
        body.append(b)
    s = sum(body) & 0xFF
    return bytes([0x02]) + bytes(body) + bytes([0xF0 + s // 16, 0xF0 + s % 16, 0x03])


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "seeds")
    lang = ROOT / "tests/lang/data"
    sources = sorted(lang.glob("*.kpl")) + sorted((lang / "include").glob("*.kpl")) + sorted((ROOT / "examples").glob("*.kpl"))

    # The assembler: mode byte 1 and a source; mode byte 0 and an expression.
    for i, f in enumerate(sources):
        write(out, "fuzz_assembler", f"src{i}", b"\x01" + f.read_bytes())
    write(out, "fuzz_assembler", "tabs", b"\x01#INCLUDE A.KPL\nSTOP\n\x01X = 3\n#include b.kpl\n\x01L: ROR 0, X*2\nJA L\n")
    for i, line in enumerate((lang / "expressions.kpl").read_text(errors="replace").splitlines()):
        if line.startswith("ROR 0, "):
            expr = line[len("ROR 0, "):].split("//")[0].replace(" ", "")
            write(out, "fuzz_assembler", f"expr{i}", b"\x00" + expr.encode())

    # The disassembler: golden binaries and every opcode once.
    for f in sorted(lang.glob("*.bin")):
        write(out, "fuzz_disassembler", f.stem, f.read_bytes())
    write(out, "fuzz_disassembler", "opcodes", b"".join(bytes([op, 1, 2, 0, 0, 1, 0, 0]) for op in range(1, 256)))

    # Source files as the editor loads them.
    for i, f in enumerate(sources[:40]):
        write(out, "fuzz_sourcetext", f"src{i}", f.read_bytes())
    write(out, "fuzz_sourcetext", "nul", b"ROR 0, 1 // \x00 left\nSTOP\n")
    write(out, "fuzz_sourcetext", "bom", b"\xEF\xBB\xBF// \xC3\xA4\r\nSTOP\r\n")
    write(out, "fuzz_sourcetext", "latin1", b"// Gr\xFC\xDFe\rSTOP\r")

    # KAPL.INI.
    write(out, "fuzz_settings", "default", (ROOT / "tests/core/data/default_KAPL.INI").read_bytes())
    write(out, "fuzz_settings", "hand", b"\xEF\xBB\xBF; mine\r\n[Interface]\r\nType=2\r\nPort=/dev/ttyUSB0\r\n"
          b"[Device]\r\naddress=$23\r\n[device]\r\nAddress=9\r\n[CAN]\r\nZindel=socketcan:can{index}\r\n"
          b"Kvaser=virtualcan:can{number}\r\n[Special]\r\nComSpecialBaudrate=0x3D090\r\n[Interface]\r\nBaud=1")

    # Virtual module commands: op 3 + 8 bytes gets its checksum made right.
    def cmd(addr, c, t, m, v):
        return b"\x03" + datagram(addr, c, t, m, v)[:8]
    program = bytes([1, 0, 0, 0, 0, 0, 100, 101]) + bytes([22, 0, 0, 0, 0, 0, 0, 22])  # ROR 0, 100; JA 0
    write(out, "fuzz_simdatagram", "session",
          b"\x00\x01" + cmd(1, 136, 0, 0, 0) + cmd(1, 5, 4, 0, 1000) + cmd(1, 6, 4, 0, 0) + cmd(1, 9, 7, 2, 4711)
          + cmd(1, 11, 7, 2, 0) + b"\x02\x40" + b"\x00" + datagram(1, 10, 7, 2, 0))
    write(out, "fuzz_simdatagram", "download",
          b"\x00\x01" + cmd(1, 132, 0, 0, 0) + b"\x01" + program[:8] + b"\x01" + program[8:]
          + cmd(1, 133, 0, 0, 0) + cmd(1, 129, 0, 0, 0) + b"\x02\xFF" + cmd(1, 135, 0, 0, 0) + cmd(1, 134, 0, 0, 1))
    write(out, "fuzz_simdatagram", "program", b"\x01\x02" + program + b"\x02\x20\x02\x20" + cmd(1, 135, 0, 0, 0))

    # The KORVO front-end: version request, CAN, I2C, RS-485 and direct-USB packets.
    sep = b"\xFE\x00"
    packets = [korvo_packet(0xFF, b""), korvo_packet(82, b"\x05"), korvo_packet(53, b"\x00\x00\x00\x01"),
               korvo_packet(51, b"\x00\x00\x00\x01\x08" + datagram(1, 136, 0, 0, 0)[1:]),
               korvo_packet(49, b"\x02" + datagram(1, 136, 0, 0, 0)[1:]), korvo_packet(50, b"\x02"),
               korvo_packet(59, datagram(4, 136, 0, 0, 0)), korvo_packet(60, b"")]
    write(out, "fuzz_simkorvo", "adapter", b"\x00" + sep.join(packets))
    write(out, "fuzz_simkorvo", "usb", b"\x01" + korvo_packet(0xFF, b"") + sep + korvo_packet(224, datagram(1, 136, 0, 0, 0)[:8]))

    # The request engine's receive paths.
    reply = bytes([2, 1, 100, 136]) + b"1161V140"[:4]
    write(out, "fuzz_korvo", "can", b"\x00\x06" + korvo_packet(68, b"\x00\x00\x00\x02\x08" + reply[:8]))
    write(out, "fuzz_korvo", "usb", b"\x02\x06" + korvo_packet(225, datagram(2, 1, 100, 6, 1000)[1:]))
    write(out, "fuzz_serialreply", "datagram", b"\x00" + datagram(2, 1, 100, 6, 1000))
    write(out, "fuzz_serialreply", "boot", b"\x01OK\r")

    # Driver chain and microstep shape files: byte 0 bit 0 picks the driver file.
    rows = "".join(",".join(f"{16 * r + c:02X}" for c in range(16)) + "\r\n" for r in range(4))
    write(out, "fuzz_tablefiles", "shape", b"\x00" + rows.encode())
    write(out, "fuzz_tablefiles", "driver", b"\x01255,0,1,0,1,0,0,1,1\r\n" + rows.encode())
    write(out, "fuzz_tablefiles", "loose", b"\x00 1,a, 3f ,zz,,100\n7\n")

    # The BLDC configurator's replies: byte 0 the type and chart choice, then one
    # well-formed reply (0x80, status, value) per parameter read, then poll ticks (op 0)
    # each answered, a value entered (op 1 | length << 2) and a motion command (op 2).
    def answer(status, value):
        return b"\x80" + bytes([status]) + (value & 0xFFFFFFFF).to_bytes(4, "big")
    session = b"\x2A" + b"".join(answer(100, 1000 + i) for i in range(40))
    session += b"".join(b"\x00" + answer(100, v) for v in (5, -7, 2**31 - 1, -2**31, 0, 118, 3000) * 3)
    session += b"\x0D-42" + b"\x02" + answer(100, -42) + b"\x02" + answer(100, 0) + b"\x00\x7F\x00\x03\x01\x02\x64"
    write(out, "fuzz_bldcreply", "session", session)

    # HEX files: records of every type, the three kinds of line end, a 32-bit image.
    def hexrec(rtype, offset, payload):
        b = bytes([len(payload), offset >> 8, offset & 0xFF, rtype]) + payload
        return ":" + (b + bytes([(-sum(b)) & 0xFF])).hex().upper()
    image = bytes((i * 13 + 3) & 0x3F for i in range(64))
    image = image[:8] + b"1161V141" + image[16:]
    recs = [hexrec(0, i, image[i:i + 16]) for i in range(0, 64, 16)] + [":00000001FF"]
    write(out, "fuzz_hexfile", "lf", b"\x00" + "\n".join(recs).encode() + b"\n")
    write(out, "fuzz_hexfile", "crlf", b"\x00" + "\r\n".join(recs).encode())
    write(out, "fuzz_hexfile", "cr", b"\x01" + "\r".join(recs).encode() + b"\r")
    arm = [hexrec(2, 0, b"\x10\x00"), hexrec(4, 0, b"\x08\x00"), hexrec(0, 0x4000, b"xx1410V160abcdef"),
           hexrec(3, 0, b"\x00\x00\x00\x00"), hexrec(5, 0, b"\x08\x00\x40\x00"), hexrec(4, 0, b"\x00\x04"),
           hexrec(0, 0, b"\x01\x02"), ":00000001FF"]
    write(out, "fuzz_hexfile", "arm", b"\x00" + "\n".join(arm).encode())

    # A whole update through the datagram boot loader on the serial port, every answer
    # in its place (the fuzz target's 8-bit image "1140V130" of 64 bytes, NoCheck).
    def chunk(answer):
        return b"\xFF" if answer is None else bytes([len(answer)]) + answer
    def reply(cmd, value, status=100):
        return bytes([2, 1, status, cmd]) + (value & 0xFFFFFFFF).to_bytes(4, "big") + b"\x00"
    img = bytearray((i * 7 + 3) & 0xFF for i in range(64))
    img[8:16] = b"1140V130"
    answers = [None, None, None, b"\x02" + b"1140B100", reply(206, 256), reply(206, 0), reply(206, 0x20000),
               reply(200, 0)] + [reply(201, 0)] * 16 + [reply(202, 0), reply(203, sum(img)), reply(208, 64),
               reply(208, sum(img)), reply(205, 0)]
    write(out, "fuzz_bootreplies", "datagram", b"\x01" + b"".join(chunk(a) for a in answers))
    # The 8-bit boot loader: "S", "a" (VRAX-1140), "p", then every word answered.
    letter = [None, b"VRAXBOOT\r", bytes([0x20, 0x03]), b"128\r"] + [b"\r"] * 200 + [b"\x12\x34"] * 100
    write(out, "fuzz_bootreplies", "8bit", b"\x00" + b"".join(chunk(a) for a in [b"\x02" + b"1140V120"] + letter))
    write(out, "fuzz_bootreplies", "32bit", b"\x0C" + b"".join(chunk(a) for a in
          [None, b"VRAX-ARM\r", b"\x10\x00", b"34\r", b"1\r", b"1024\r"] + [b"\r"] * 40 + [b"\x00\x01\x02\x03"] * 30))

    # LoadSense profiles: without and with limits, from both ends of the reals and the
    # integers, lines ended in all three ways.
    write(out, "fuzz_profile", "plain", "".join(f"{v}, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2,  2.33095116493961E+0000\r\n" for v in range(100, 110)))
    write(out, "fuzz_profile", "limits", "-5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  0.00000000000000E+0000, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2\n"
                                         "-6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.5, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2\r")
    write(out, "fuzz_profile", "extremes", "-2147483648, 1.7976931348623157E+308, .5, 2E0, 4.9E-324, 5, 6, 7, 0, 1, 2, 1.7976931348623157E+308\r\n"
                                           "2147483647, -1E308, 1, 1, 1, 1, 1, 1, 1, 1, 1,  9.99999999999999E+0307\r\n")

    # The LoadSense and LoadTrim tools' replies (byte 0 bit 0: LoadTrim; ops as in
    # fuzz_loadtoolreply.cpp, each followed by the replies to what it sends).
    ticks = b"".join(b"\x00" + answer(100, v) for v in (3, 7, 0, 1, 255, 5, 2, 4))
    write(out, "fuzz_loadtoolreply", "loadsense",
          b"\x00" + ticks + b"\x01\x10\x20" + b"".join(answer(100, 0) for _ in range(4)) + ticks
          + b"\x0B" + answer(100, 5) + b"\x02" + answer(100, 0) + b"\x07" + ticks + b"\x00\x7F\x00\x03\x01\x02\x64")
    reads = b"".join(answer(100, v) for v in (1, -12, 500, 200, 40, 1, 2, 3, 4, 5, 300, 60))
    trim_ticks = b"".join(b"\x00" + answer(100, v) for v in (12, 700, 11, 650, 31, 1023, 255, 65535))
    write(out, "fuzz_loadtoolreply", "loadtrim",
          b"\x01" + reads + trim_ticks + b"\x09\x00\x00\x00\x09" + b"\x02" + answer(100, 9) + trim_ticks
          + b"\x0A" + b"\x05" + reads[:-6] + answer(3, 0) + answer(100, 1500) + trim_ticks + b"\x06" + trim_ticks)
    write(out, "fuzz_loadtoolreply", "evaluation", b"\x03" + reads[:12] + answer(100, 20) + reads[24:54] + trim_ticks)

    # The state file of a virtual module.
    zeros = [0] * 256
    state = {"version": "1161V140", "memory": [program[:8].hex(), program[8:].hex()],
             "config": zeros, "uservars": zeros, "axes": [zeros, zeros], "tables": {}}
    write(out, "fuzz_simstate", "state", json.dumps(state, indent=1))


if __name__ == "__main__":
    main()
