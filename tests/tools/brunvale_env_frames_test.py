"""The reference client's frame reading (tools/trainer/brunvale_env.py) over a real socket pair:
frames that arrive together, split or large come out one by one and whole; a silent or closed
peer ends in a ProtocolError that says so."""
import os
import socket
import struct
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "trainer"))
import brunvale_env as bve  # noqa: E402


def frame(ftype, payload=b""):
    return struct.pack("<IB", len(payload) + 1, ftype) + payload


class FrameReading(unittest.TestCase):
    def setUp(self):
        self.game, self.trainer = socket.socketpair()
        bve.set_timeout(self.trainer, 0.2)

    def tearDown(self):
        self.game.close()
        self.trainer.close()

    def test_frames_that_arrive_together_or_in_pieces_come_out_whole(self):
        big = bytes(range(256)) * 1000  # larger than one read
        stream = frame(bve.STEP, b"abc") + frame(bve.ERROR, big) + frame(bve.CLOSE) + frame(bve.STEP, b"xyz")
        cuts = [0, 3, 11, 70000, 256009, len(stream)]  # inside a header, between frames, inside the big one

        def write():
            for a, b in zip(cuts, cuts[1:]):
                self.game.sendall(stream[a:b])
                time.sleep(0.01)

        writer = threading.Thread(target=write)
        writer.start()
        got = [bve.read_frame(self.trainer) for _ in range(4)]
        writer.join()
        self.assertEqual(got, [(bve.STEP, b"abc"), (bve.ERROR, big), (bve.CLOSE, b""), (bve.STEP, b"xyz")])

    def test_a_silent_or_closed_game_is_a_protocol_error(self):
        with self.assertRaisesRegex(bve.ProtocolError, "no answer from the game within 0 s"):
            bve.read_frame(self.trainer)
        self.game.sendall(frame(bve.STEP, b"abcdef")[:7])
        self.game.shutdown(socket.SHUT_WR)
        with self.assertRaisesRegex(bve.ProtocolError, "closed the connection in the middle of a frame"):
            bve.read_frame(self.trainer)
        with self.assertRaisesRegex(bve.ProtocolError, "closed the connection$"):
            bve.read_frame(self.trainer)

    def test_a_bad_length_or_type_is_named(self):
        self.game.sendall(struct.pack("<I", 0))
        with self.assertRaisesRegex(bve.ProtocolError, "frame length 0"):
            bve.read_frame(self.trainer)
        self.game.sendall(frame(42))
        with self.assertRaisesRegex(bve.ProtocolError, "unknown type 42"):
            bve.read_frame(self.trainer)


if __name__ == "__main__":
    unittest.main()
