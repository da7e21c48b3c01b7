"""Token renewal before a command talks to the platform."""
import datetime

import pytest

KEY_PATH = "/v1/auth/apiKey"


def signed_in_with_expiry(pws, seconds_left):
    expiry = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=seconds_left)
    token = pws.platform.token()
    pws.write_config(
        f"user:\n    id: u1\n    apiKey: {pws.platform.api_key}\n    email: a@b.test\n"
        f"access_token:\n    token: {token}\n    expiry: {expiry.strftime('%Y-%m-%dT%H:%M:%S.%fZ')}\n"
        f"server: {pws.platform.url}\n")
    pws.platform.reset()
    return token


def authorizations(requests):
    return [dict((k.lower(), v) for k, v in r["headers"]).get("authorization") for r in requests]


@pytest.mark.parametrize("seconds_left,renewed", [(61, False), (59, True), (-3600, True)])
def test_renewal_when_a_minute_or_less_is_left(pws, seconds_left, renewed):
    old = signed_in_with_expiry(pws, seconds_left)
    r = pws.run("function", "list")
    assert r.status in (0, 1), r.err
    paths = [(q["method"], q["path"]) for q in pws.platform.requests()]
    if renewed:
        assert r.out.startswith("🔑 Obtaining accessToken...\n")
        assert paths[0] == ("POST", KEY_PATH)
        new = pws.config_text().split("    token: ", 1)[1].split("\n", 1)[0]
        assert new != old
        # the renewed token is the one the next request of the same command sends
        assert authorizations(pws.platform.requests()[1:])[0] == new
    else:
        assert "🔑" not in r.out
        assert ("POST", KEY_PATH) not in paths
        assert authorizations(pws.platform.requests())[0] == old


def test_commands_that_work_locally_never_renew(pws):
    signed_in_with_expiry(pws, -3600)
    r = pws.run("info")
    assert r.status == 0 and "🔑" not in r.out
    assert pws.platform.requests() == []


def test_refused_renewal_keeps_the_old_session(pws):
    old = signed_in_with_expiry(pws, 10)
    pws.platform.script("POST", KEY_PATH, 401, {"message": "BAD_CREDENTIALS"})
    r = pws.run("function", "list")
    assert r.status == 1
    assert r.out.startswith("🔑 Obtaining accessToken...\n\n😐 Ohh! → BAD_CREDENTIALS\n")
    assert f"    token: {old}\n" in pws.config_text()
