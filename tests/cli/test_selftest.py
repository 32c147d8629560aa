"""selftest when the board does not answer as a board."""


def test_a_refused_connection_is_named_not_the_wiring(make_sim, start, qmusb):
    make_sim(1, args=["--max-connections", "1"])
    holder = start("write", 0, "0001", "--hold", "20s")
    holder.err.wait_for("holding board 0")
    result = qmusb("selftest", 0)
    assert result.returncode == 1
    assert "loopback" not in result.stdout
    assert "refused the connection" in result.stderr, result.stderr


def test_a_board_without_loopback_is_blamed_on_the_wiring(make_sim, qmusb):
    make_sim(1, manual=True)
    result = qmusb("selftest", 0)
    assert result.returncode == 0, result.stderr
    assert "inputs did not follow the outputs (no loopback jig?)" in result.stdout
