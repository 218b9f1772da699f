"""The demo board as `bbshost init` makes it, with the gate's limits at
their defaults: it listens on loopback only, so loopback (127.0.0.1) is
spared the per-address limits and a newcomer can play several callers and
make several accounts; another address keeps the limits; and a guest may
use the commands the README lists for callers."""

import os
import re
import unittest

from bbsrun import Host

DEMO_CFG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo", "WGSERV.CFG")
DEFAULT_LIMITS = {"MAX_LINES_PER_ADDRESS": "3", "SIGN_UPS_PER_HOUR": "3", "CALLS_PER_MINUTE": "10"}


def demo_setting(key):
    with open(DEMO_CFG) as f:
        return re.search(rf"^{key}=(.*)$", f.read(), re.M).group(1).strip()


class DemoBoard(unittest.TestCase):
    def setUp(self):
        # The demo listens on loopback only, and spares it the limits.
        self.assertEqual(demo_setting("ADDRESS"), "127.0.0.1")
        settings = dict(DEFAULT_LIMITS, EXEMPT_ADDRESSES=demo_setting("EXEMPT_ADDRESSES"))
        self.host = Host(dlls=("KRVBSYNT", "KRVAFK"), settings=settings).start()

    def tearDown(self):
        self.host.cleanup()

    def test_loopback_callers_are_not_counted_as_one_and_guests_use_afk_and_busy(self):
        guests = []
        for i in range(5):  # more lines and sign-ups than one address may have
            c = self.host.raw()
            c.sign_up(f"Guest{i}", "guestpw1")
            guests.append(c)
        guests[0].line("AFK")
        guests[0].expect("away from your keyboard")
        guests[1].line("BUSY Guest0")
        said = guests[1].expect("Guest0")
        self.assertNotIn("Sorry", said)   # no refusal for the guest's class
        # Another loopback address is not exempt: its fourth line is refused.
        others = [self.host.raw(source="127.0.0.2") for _ in range(3)]
        for c in others:
            c.expect("User-ID")
        refused = self.host.raw(source="127.0.0.2")
        refused.expect("Your address holds 3 lines")
        self.assertTrue(refused.wait_closed())


if __name__ == "__main__":
    unittest.main()
