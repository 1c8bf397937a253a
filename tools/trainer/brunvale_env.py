#!/usr/bin/python3
"""Reference client of the Brunvale trainer protocol (docs/trainer-protocol.md). Stdlib only.

The trainer listens on a loopback port and starts the game, which connects back:

    from brunvale_env import BrunvaleEnv
    env = BrunvaleEnv(scene="TrainArena", game="build/release/brunvale", behavior_name="KartAgent")
    obs = env.reset()                      # one observation list per agent
    while True:
        actions = [[0] * len(env.layout.branches) for _ in range(env.layout.agent_count)]
        obs, rewards, dones, info = env.step(actions)
    env.close()

Several games can train side by side: create one BrunvaleEnv per game (each listens on its own
free port), or share one listener (`listen()`) and pass it to each.

Run as a script for a smoke test with random actions:

    /usr/bin/python3 tools/trainer/brunvale_env.py --game build/release/brunvale --scene NAME --steps 200
"""

import argparse
import json
import os
import random
import socket
import struct
import subprocess
import sys
import weakref

PROTOCOL_VERSION = 1
MAX_FRAME_BYTES = 16 * 1024 * 1024

HELLO, HELLO_ACK, STEP, ACTIONS, RESET, CLOSE, ERROR = 1, 2, 3, 4, 5, 6, 7
FRAME_NAMES = {1: "HELLO", 2: "HELLO_ACK", 3: "STEP", 4: "ACTIONS", 5: "RESET", 6: "CLOSE", 7: "ERROR"}

# Flags of a STEP record.
DECIDE, DONE, INTERRUPTED = 1, 2, 4


class ProtocolError(RuntimeError):
    """A bad frame, a closed connection, a timeout, or a game that gave up."""


class Layout:
    """The behaviour the game serves, from its HELLO."""

    def __init__(self, name, observation_size, branches, agent_count):
        self.name = name
        self.observation_size = observation_size
        self.branches = branches
        self.agent_count = agent_count

    def __repr__(self):
        return "Layout(name=%r, observation_size=%d, branches=%r, agent_count=%d)" % (
            self.name, self.observation_size, self.branches, self.agent_count)


def listen(host="127.0.0.1", port=0):
    """A listening socket on a free loopback port; its port is listener.getsockname()[1]."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    s.listen(8)
    return s


# Bytes read past the frame that read_frame returned, per socket: a read takes whatever has come.
_ahead = weakref.WeakKeyDictionary()
_READ_AHEAD = 1 << 16


def set_timeout(sock, seconds):
    """Every later send and receive on `sock` fails after `seconds` without progress. On Linux
    the kernel keeps the timeout (SO_RCVTIMEO, SO_SNDTIMEO) and the socket stays blocking, so a
    receive is one system call instead of a poll and a read."""
    if sys.platform.startswith("linux"):
        sock.settimeout(None)
        tv = struct.pack("ll", int(seconds), int((seconds - int(seconds)) * 1e6))
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, tv)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, tv)
    else:
        sock.settimeout(seconds)


def _timeout_of(sock):
    if sock.gettimeout() is not None:
        return sock.gettimeout()
    sec, usec = struct.unpack("ll", sock.getsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, struct.calcsize("ll")))
    return sec + usec / 1e6


def _recv_chunk(sock, mid_frame):
    """What has arrived on sock: at least a byte, at most _READ_AHEAD."""
    try:
        chunk = sock.recv(_READ_AHEAD)
    except (socket.timeout, BlockingIOError):
        raise ProtocolError("no answer from the game within %.0f s" % _timeout_of(sock))
    if not chunk:
        raise ProtocolError("the game closed the connection" + (" in the middle of a frame" if mid_frame else ""))
    return chunk


def read_frame(sock):
    """Returns (type, payload bytes). A frame that has arrived whole takes one receive."""
    buf = _ahead.pop(sock, None)
    if buf is None:
        buf = _recv_chunk(sock, False)
    if len(buf) < 4:
        buf = bytearray(buf)
        while len(buf) < 4:
            buf += _recv_chunk(sock, True)
    (length,) = struct.unpack_from("<I", buf, 0)
    if length == 0 or length > MAX_FRAME_BYTES:
        raise ProtocolError("frame length %d is outside 1..%d" % (length, MAX_FRAME_BYTES))
    end = 4 + length
    if len(buf) < end:
        buf = bytearray(buf)
        while len(buf) < end:
            buf += _recv_chunk(sock, True)
    ftype = buf[4]
    if ftype not in FRAME_NAMES:
        raise ProtocolError("frame of unknown type %d" % ftype)
    if len(buf) > end:
        _ahead[sock] = bytes(buf[end:])
    return ftype, bytes(buf[5:end])


def write_frame(sock, ftype, payload=b""):
    try:
        sock.sendall(struct.pack("<IB", len(payload) + 1, ftype) + payload)
    except (socket.timeout, BlockingIOError):
        raise ProtocolError("the game took no data for %.0f s" % _timeout_of(sock))


def parse_hello(payload):
    if len(payload) < 4:
        raise ProtocolError("HELLO frame is truncated")
    (version,) = struct.unpack_from("<I", payload, 0)
    if version != PROTOCOL_VERSION:
        return version, None
    at = 4
    (name_len,) = struct.unpack_from("<H", payload, at)
    at += 2
    name = payload[at:at + name_len].decode("utf-8")
    at += name_len
    obs, nb = struct.unpack_from("<II", payload, at)
    at += 8
    branches = list(struct.unpack_from("<%dI" % nb, payload, at))
    at += 4 * nb
    (agents,) = struct.unpack_from("<I", payload, at)
    at += 4
    if at != len(payload):
        raise ProtocolError("HELLO frame has %d bytes too many" % (len(payload) - at))
    return version, Layout(name, obs, branches, agents)


class BrunvaleEnv:
    """One game process (or one accepted connection) serving one behaviour."""

    def __init__(self, scene=None, game=None, behavior_name=None, time_scale=20.0, seed=None,
                 timeout=30.0, extra_args=(), listener=None, sock=None):
        """With `sock`, uses a connection already accepted; otherwise listens (on `listener` or a
        new free loopback port), starts `game` for `scene`, and accepts its connection."""
        self.process = None
        self._own_listener = None
        if sock is None:
            if listener is None:
                listener = self._own_listener = listen()
            port = listener.getsockname()[1]
            if game is not None:
                cmd = [game, "--train", "--connect", "127.0.0.1:%d" % port, "--scene", scene,
                       "--time-scale", repr(float(time_scale)), "--trainer-timeout", repr(float(timeout))]
                if seed is not None:
                    cmd += ["--seed", str(seed)]
                cmd += list(extra_args)
                self.process = subprocess.Popen(cmd)
            listener.settimeout(timeout)
            try:
                sock, _ = listener.accept()
            except socket.timeout:
                self._stop_process()
                raise ProtocolError("the game did not connect within %.0f s" % timeout)
        self.sock = sock
        set_timeout(self.sock, timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.layout = self._handshake(behavior_name)
        n = self.layout.observation_size
        self._record = struct.Struct("<Bf%df" % (2 * n))
        self._first = True
        self.closed = False

    # Protocol ------------------------------------------------------------------------------

    def _handshake(self, behavior_name):
        ftype, payload = read_frame(self.sock)
        if ftype == ERROR:
            raise ProtocolError("the game gave up: " + payload.decode("utf-8", "replace"))
        if ftype != HELLO:
            raise ProtocolError("expected HELLO, got " + FRAME_NAMES[ftype])
        version, layout = parse_hello(payload)
        if version != PROTOCOL_VERSION:
            msg = "the game speaks protocol version %d, this trainer version %d" % (version, PROTOCOL_VERSION)
            write_frame(self.sock, ERROR, msg.encode())
            raise ProtocolError(msg)
        if behavior_name is not None and layout.name != behavior_name:
            msg = "the game serves behaviour '%s', this trainer trains '%s'" % (layout.name, behavior_name)
            write_frame(self.sock, ERROR, msg.encode())
            raise ProtocolError(msg)
        write_frame(self.sock, HELLO_ACK, struct.pack("<I", PROTOCOL_VERSION))
        return layout

    def _read_step(self):
        ftype, payload = read_frame(self.sock)
        if ftype == ERROR:
            raise ProtocolError("the game gave up: " + payload.decode("utf-8", "replace"))
        if ftype == CLOSE:
            self.closed = True
            raise ProtocolError("the game closed the run")
        if ftype != STEP:
            raise ProtocolError("expected STEP, got " + FRAME_NAMES[ftype])
        step, count = struct.unpack_from("<QI", payload, 0)
        if count != self.layout.agent_count:
            raise ProtocolError("STEP names %d agents, the handshake %d" % (count, self.layout.agent_count))
        n = self.layout.observation_size
        if len(payload) != 12 + count * self._record.size:
            raise ProtocolError("STEP frame has %d bytes, expected %d" % (len(payload), 12 + count * self._record.size))
        obs, rewards, dones, flags, interrupted, final_obs = [], [], [], [], [], []
        at = 12
        for _ in range(count):
            rec = self._record.unpack_from(payload, at)
            at += self._record.size
            flags.append(rec[0])
            rewards.append(rec[1])
            obs.append(list(rec[2:2 + n]))
            final_obs.append(list(rec[2 + n:]))
            dones.append(bool(rec[0] & DONE))
            interrupted.append(bool(rec[0] & INTERRUPTED))
        info = {"step": step, "flags": flags, "decide": [bool(f & DECIDE) for f in flags],
                "interrupted": interrupted, "final_obs": final_obs}
        return obs, rewards, dones, info

    # Environment -----------------------------------------------------------------------------

    def reset(self):
        """Observations of the first decision (the first call), or of the reloaded scene (later calls)."""
        if not self._first:
            write_frame(self.sock, RESET)
        self._first = False
        obs, _, _, info = self._read_step()
        self.last_info = info
        return obs

    def step(self, actions):
        """actions: one list of branch choices (or one int, for one branch) per agent.
        Returns (obs, rewards, dones, info). Records are valid only where info["decide"] or dones
        is set; info["final_obs"][i] is agent i's last observation of an episode that ended."""
        nb = len(self.layout.branches)
        flat = []
        for a in actions:
            a = [a] if isinstance(a, int) else list(a)
            if len(a) != nb:
                raise ValueError("each agent needs %d action values" % nb)
            flat.extend(int(x) for x in a)
        if len(flat) != nb * self.layout.agent_count:
            raise ValueError("need actions for %d agents" % self.layout.agent_count)
        write_frame(self.sock, ACTIONS, struct.pack("<I%di" % len(flat), self.layout.agent_count, *flat))
        result = self._read_step()
        self.last_info = result[3]
        return result

    def close(self):
        if not self.closed:
            try:
                write_frame(self.sock, CLOSE)
            except OSError:
                pass
            self.closed = True
        self.sock.close()
        if self._own_listener is not None:
            self._own_listener.close()
        if self.process is not None:
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self._stop_process()

    def _stop_process(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def _main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--game", help="path to the brunvale binary (omit with --serve)")
    ap.add_argument("--scene")
    ap.add_argument("--behavior")
    ap.add_argument("--steps", type=int, default=100)
    ap.add_argument("--resets", type=int, default=0, help="send RESET this many times, evenly spread")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--time-scale", type=float, default=20.0)
    ap.add_argument("--serve", action="store_true",
                    help="print the listening port and wait for a game started by someone else")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    if args.serve:
        lst = listen()
        print(lst.getsockname()[1], flush=True)
        lst.settimeout(30)
        conn, _ = lst.accept()
        env = BrunvaleEnv(sock=conn, behavior_name=args.behavior)
    else:
        env = BrunvaleEnv(scene=args.scene, game=args.game, behavior_name=args.behavior,
                          time_scale=args.time_scale, seed=args.seed)
    obs = env.reset()
    total, episodes, decisions = 0.0, 0, 0
    reset_every = args.steps // (args.resets + 1) if args.resets else 0
    for i in range(args.steps):
        if reset_every and i and i % reset_every == 0:
            obs = env.reset()
        acts = [[rng.randrange(b) for b in env.layout.branches] for _ in range(env.layout.agent_count)]
        obs, rewards, dones, info = env.step(acts)
        total += sum(rewards)
        episodes += sum(dones)
        decisions += sum(info["decide"])
    env.close()
    print(json.dumps({"behavior": env.layout.name, "agents": env.layout.agent_count,
                      "observation_size": env.layout.observation_size, "branches": env.layout.branches,
                      "steps": args.steps, "decisions": decisions, "episodes_done": episodes,
                      "reward_sum": total, "last_obs": obs}))


if __name__ == "__main__":
    sys.exit(_main())
