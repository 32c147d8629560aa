"""Boards above 7: every command but selftest takes them."""

import os


def test_a_board_numbered_above_7_is_read_written_and_listed(make_sim, runtime, qmusb):
    sim = make_sim(1)
    # The same board's socket under a higher number, as a forward makes it.
    directory = runtime / "ezusb"
    os.link(directory / "EzUsb-0", directory / "EzUsb-9")
    listed = qmusb("list")
    assert listed.returncode == 0, listed.stderr
    assert [line.split()[0] for line in listed.stdout.splitlines()[1:]] == ["0", "9"]
    for args in (["read", 9], ["info", 9], ["write", 9, "0003"], ["watch", 9, "--duration", "100ms"]):
        result = qmusb(*args)
        assert result.returncode == 0, (args, result.stderr)
        assert result.stdout, args
    assert "board 9: output 0x0003 enable 0xFFFF" in qmusb("write", 9, "0003").stdout
    assert any(r.kind == "write" for r in sim.log(0))
    selftest = qmusb("selftest", 9)
    assert selftest.returncode == 2
    assert "board 9: boards are numbered 0 to 7" in selftest.stderr
