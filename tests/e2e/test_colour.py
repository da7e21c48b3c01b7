"""Colour appears on a terminal and nowhere else."""
import pytest

ESC = "\x1b["


def test_terminal_gets_colour(ws):
    r = ws.run_tty("info")
    assert r.status == 1
    assert f"{ESC}91mNEEDS_LOGIN{ESC}0m" in r.out
    assert f"{ESC}1m👉 Use '{ESC}93mvxcli login{ESC}0m{ESC}1m'{ESC}0m" in r.out


@pytest.mark.parametrize("how", ["plain", "no_color", "pipe"])
def test_no_escape_bytes_without_colour(ws, how):
    if how == "plain":
        r = ws.run_tty("--plain", "info")
    elif how == "no_color":
        r = ws.run_tty("info", env={"NO_COLOR": "1"})
    else:
        r = ws.run("info")
    assert r.status == 1 and "NEEDS_LOGIN" in r.out
    assert "\x1b" not in r.out + r.err


def test_plain_makes_tty_false_and_no_color_does_not(ws):
    ws.run("--plain", "env", "-n", "prod")
    assert "\ntty: false\n" in ws.config_text()
    ws.run("env", "-n", "prod", env={"NO_COLOR": "1"})
    assert "\ntty: true\n" in ws.config_text()
