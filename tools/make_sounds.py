#!/usr/bin/python3
"""Synthesizes the game's sound effects and music into assets/sounds/.

    /usr/bin/python3 tools/make_sounds.py [OUT_DIR]

Everything is made here from sine waves, band-limited pulses and seeded
noise, so the output is the same byte for byte on every run. All files are
16-bit PCM mono at 22050 Hz. The loops (engine_idle, engine_run, music) are
built from whole periods of the loop length, or wrap their note tails round
to the start, so they repeat without a click.
"""

import math
import os
import struct
import sys
import wave

RATE = 22050
TAU = 2.0 * math.pi


class Noise:
    """Small LCG: the same white noise on every machine and Python version."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state / 2147483648.0 - 1.0


def silence(seconds):
    return [0.0] * int(round(seconds * RATE))


def mix_into(buf, samples, start, gain=1.0, wrap=False):
    """Adds samples into buf at index start; with wrap, overflow goes round to the front."""
    n = len(buf)
    for i, v in enumerate(samples):
        j = start + i
        if j >= n:
            if not wrap:
                break
            j %= n
        buf[j] += v * gain


def normalize(buf, peak):
    top = max(abs(v) for v in buf) or 1.0
    return [v * peak / top for v in buf]


def poly_blep(t, dt):
    """Correction that removes most aliasing from a naive step at phase 0."""
    if t < dt:
        t /= dt
        return t + t - t * t - 1.0
    if t > 1.0 - dt:
        t = (t - 1.0) / dt
        return t * t + t + t + 1.0
    return 0.0


def pulse(freq, seconds, duty=0.5, phase=0.0):
    """Band-limited pulse wave between -1 and 1."""
    out = []
    dt = freq / RATE
    p = phase
    for _ in range(int(round(seconds * RATE))):
        v = 1.0 if p < duty else -1.0
        v += poly_blep(p, dt)
        v -= poly_blep((p - duty) % 1.0, dt)
        out.append(v)
        p += dt
        if p >= 1.0:
            p -= 1.0
    return out


def triangle(freq, seconds):
    """Triangle from its first odd harmonics: soft, chiptune bass."""
    out = []
    terms = [k for k in range(1, 16, 2) if k * freq < RATE * 0.45]
    for i in range(int(round(seconds * RATE))):
        t = i / RATE
        v = 0.0
        for n, k in enumerate(terms):
            v += (-1) ** n * math.sin(TAU * k * freq * t) / (k * k)
        out.append(v * 8.0 / (math.pi ** 2))
    return out


def envelope(samples, attack, decay_time, sustain=0.0, release=0.0):
    """Attack, then exponential fall towards sustain; a linear release at the end."""
    n = len(samples)
    a = max(1, int(attack * RATE))
    r = int(release * RATE)
    out = []
    for i, v in enumerate(samples):
        t = i / RATE
        if i < a:
            g = i / a
        else:
            g = sustain + (1.0 - sustain) * math.exp(-(t - attack) / decay_time)
        if r and i >= n - r:
            g *= (n - i) / r
        out.append(v * g)
    return out


def one_pole_lowpass(samples, cutoff):
    k = 1.0 - math.exp(-TAU * cutoff / RATE)
    y = 0.0
    out = []
    for v in samples:
        y += k * (v - y)
        out.append(y)
    return out


def fade_out_tail(buf, seconds=0.01, fade_in=0.002):
    """Starts and ends a one-shot at exactly zero, so neither end clicks."""
    n = min(len(buf), int(seconds * RATE))
    for i in range(n):
        buf[len(buf) - n + i] *= 1.0 - (i + 1) / n
    m = min(len(buf), max(1, int(fade_in * RATE)))
    for i in range(m):
        buf[i] *= i / m
    return buf


def note_freq(name):
    """'A4' -> 440 Hz; sharps as 'C#5'."""
    names = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}
    semis = names[name[0]]
    rest = name[1:]
    if rest.startswith("#"):
        semis += 1
        rest = rest[1:]
    elif rest.startswith("b"):
        semis -= 1
        rest = rest[1:]
    octave = int(rest)
    return 440.0 * 2.0 ** ((semis + 12 * (octave - 4)) / 12.0)


# ---------------------------------------------------------------- engines


def engine_loop(fundamental, loop_seconds, harmonics, lope, seed, drive):
    """A buzzy engine tone that repeats seamlessly every loop_seconds.

    Every partial and every modulation runs a whole number of periods per
    loop, so the last sample leads straight back into the first.
    """
    n = int(round(loop_seconds * RATE))
    base = round(fundamental * loop_seconds)  # periods per loop
    rng = Noise(seed)
    partials = []
    for k in range(1, harmonics + 1):
        if base * k / loop_seconds > RATE * 0.4:
            break
        amp = 1.0 / (k ** 0.85)
        if k % 2 == 0:
            amp *= 0.6  # odd harmonics up front: a rasping, pulse-like buzz
        partials.append((base * k, amp, rng.next() * math.pi))
    half = base // 2  # a four-stroke engine fires every other turn
    chug = max(1, round(lope * loop_seconds))
    out = []
    for i in range(n):
        x = i / n  # 0..1 over the loop
        v = 0.0
        for cycles, amp, ph in partials:
            v += amp * math.sin(TAU * cycles * x + ph)
        v += 0.5 * math.sin(TAU * half * x)
        v *= 1.0 + 0.25 * math.sin(TAU * chug * x)
        out.append(math.tanh(drive * v / 4.0))
    return out


# ---------------------------------------------------------------- effects


def ram_hit():
    length = 0.4
    rng = Noise(7)
    body = []
    phase = 0.0
    for i in range(int(length * RATE)):
        t = i / RATE
        freq = 45.0 + 140.0 * math.exp(-t / 0.05)  # the thump drops in pitch
        phase += TAU * freq / RATE
        body.append(math.sin(phase) * math.exp(-t / 0.12))
    crunch = one_pole_lowpass([rng.next() for _ in range(int(length * RATE))], 2500.0)
    crunch = envelope(crunch, 0.001, 0.04)
    clank = []
    for i in range(int(length * RATE)):
        t = i / RATE
        clank.append(
            math.sin(TAU * 415.0 * t) * math.exp(-t / 0.09)
            + 0.6 * math.sin(TAU * 1130.0 * t) * math.exp(-t / 0.05)
            + 0.4 * math.sin(TAU * 1865.0 * t) * math.exp(-t / 0.03)
        )
    buf = silence(length)
    mix_into(buf, body, 0, 1.0)
    mix_into(buf, crunch, 0, 1.6)
    mix_into(buf, clank, 0, 0.35)
    return fade_out_tail(normalize(buf, 0.89))


def bounce():
    length = 0.3
    out = []
    phase = 0.0
    for i in range(int(length * RATE)):
        t = i / RATE
        freq = 170.0 + 160.0 * math.exp(-t / 0.04) + 12.0 * math.sin(TAU * 28.0 * t)
        phase += TAU * freq / RATE
        v = math.sin(phase) + 0.3 * math.sin(2.0 * phase)
        out.append(v * math.exp(-t / 0.07))
    thud = envelope(one_pole_lowpass([Noise(11).next() for _ in range(int(0.05 * RATE))], 800.0), 0.001, 0.012)
    buf = silence(length)
    mix_into(buf, out, 0)
    mix_into(buf, thud, 0, 2.0)
    return fade_out_tail(normalize(buf, 0.85))


def pickup():
    buf = silence(0.45)
    notes = ["E6", "B6", "E7"]
    step = 0.06
    for n, name in enumerate(notes):
        tone = pulse(note_freq(name), 0.45 - n * step, duty=0.25)
        tone = envelope(tone, 0.002, 0.09 + 0.05 * n)
        mix_into(buf, tone, int(n * step * RATE), 0.5)
    return fade_out_tail(normalize(buf, 0.8))


def steal():
    """A snatch: a swish of noise falling in pitch, then two quick notes up a fifth. It rings on
    after the ram's hit it comes with (0.4 s), so the change of carrier is heard apart."""
    length = 0.6
    buf = silence(length)
    rng = Noise(21)
    swish = []
    y = 0.0
    for i in range(int(0.2 * RATE)):
        t = i / RATE
        k = 1.0 - math.exp(-TAU * (600.0 + 6000.0 * math.exp(-t / 0.08)) / RATE)
        y += k * (rng.next() - y)
        swish.append(y * math.exp(-t / 0.07))
    mix_into(buf, swish, 0, 1.2)
    for n, (name, start) in enumerate((("G5", 0.1), ("D6", 0.22))):
        tone = envelope(pulse(note_freq(name), length - start, duty=0.125), 0.002, 0.1 + 0.08 * n)
        mix_into(buf, tone, int(start * RATE), 0.45)
    return fade_out_tail(normalize(buf, 0.8), 0.03)


def jingle(notes, seconds, vibrato_last=False):
    """notes: (start beat time s, length s, note name, gain)."""
    buf = silence(seconds)
    for start, length, name, gain in notes:
        f = note_freq(name)
        lead = pulse(f, length, duty=0.5)
        if vibrato_last and start == notes[-1][0]:
            lead = []
            phase = 0.0
            for i in range(int(length * RATE)):
                t = i / RATE
                fi = f * (1.0 + 0.03 * math.sin(TAU * 6.0 * t))
                phase += fi / RATE
                lead.append(1.0 if (phase % 1.0) < 0.5 else -1.0)
            lead = one_pole_lowpass(lead, 3000.0)
        lead = envelope(lead, 0.005, length * 0.6, sustain=0.3, release=min(0.08, length * 0.5))
        mix_into(buf, lead, int(start * RATE), gain * 0.45)
        bass = envelope(triangle(f / 2.0, length), 0.005, length * 0.8, sustain=0.5, release=min(0.08, length * 0.5))
        mix_into(buf, bass, int(start * RATE), gain * 0.5)
    return fade_out_tail(normalize(buf, 0.85), 0.05)


def win():
    b = 0.11
    notes = [
        (0 * b, b, "C5", 1.0),
        (1 * b, b, "E5", 1.0),
        (2 * b, b, "G5", 1.0),
        (3 * b, b * 2, "C6", 1.0),
        (5 * b, b, "G5", 0.8),
        (6 * b, b * 8, "C6", 1.0),
    ]
    buf = jingle(notes, 1.75)
    # A held major chord under the last note.
    for name in ("E5", "G5"):
        tone = envelope(pulse(note_freq(name), b * 8, duty=0.25), 0.01, 0.5, sustain=0.2, release=0.1)
        mix_into(buf, tone, int(6 * b * RATE), 0.12)
    return fade_out_tail(normalize(buf, 0.85), 0.05)


def lose():
    b = 0.28
    notes = [
        (0 * b, b * 0.9, "G4", 1.0),
        (1 * b, b * 0.9, "F#4", 1.0),
        (2 * b, b * 0.9, "F4", 1.0),
        (3 * b, b * 2.5, "E4", 1.0),
    ]
    return jingle(notes, 1.75, vibrato_last=True)


def click():
    length = 0.04
    rng = Noise(3)
    out = []
    for i in range(int(length * RATE)):
        t = i / RATE
        out.append(math.sin(TAU * 2200.0 * t) * math.exp(-t / 0.004) + 0.3 * rng.next() * math.exp(-t / 0.0015))
    return fade_out_tail(normalize(out, 0.7), 0.005, fade_in=0.0005)


# ---------------------------------------------------------------- music


def music():
    """Eight bars of a bright arpeggio over C - Am - F - G, looping seamlessly."""
    bpm = 160.0
    beat = 60.0 / bpm
    bars = 8
    total = int(round(bars * 4 * beat * RATE))
    buf = [0.0] * total
    sixteenth = beat / 4.0
    chords = [
        ["C4", "E4", "G4", "C5"],
        ["C4", "E4", "G4", "C5"],
        ["A3", "C4", "E4", "A4"],
        ["A3", "C4", "E4", "A4"],
        ["F3", "A3", "C4", "F4"],
        ["F3", "A3", "C4", "F4"],
        ["G3", "B3", "D4", "G4"],
        ["G3", "B3", "D4", "B4"],
    ]
    roots = ["C3", "C3", "A2", "A2", "F2", "F2", "G2", "G2"]
    pattern = [0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 3, 1, 2, 3, 2]  # up-down arpeggio per bar

    for bar in range(bars):
        bar_start = bar * 4 * beat
        chord = chords[bar]
        for step, idx in enumerate(pattern):
            f = note_freq(chord[idx]) * 2.0  # an octave up, where chip arpeggios sit
            tone = envelope(pulse(f, sixteenth * 1.5, duty=0.25), 0.002, sixteenth * 0.6, sustain=0.1, release=0.01)
            mix_into(buf, tone, int(round((bar_start + step * sixteenth) * RATE)), 0.16, wrap=True)
        for q in range(4):
            f = note_freq(roots[bar]) * (2.0 if q % 2 else 1.0)
            tone = envelope(triangle(f, beat * 0.9), 0.004, beat * 0.5, sustain=0.4, release=0.03)
            mix_into(buf, tone, int(round((bar_start + q * beat) * RATE)), 0.5, wrap=True)

    # A simple tune over the second half of each four-bar phrase.
    melody = [
        (2, 0, 2, "E5"), (2, 2, 1, "D5"), (2, 3, 1, "C5"),
        (3, 0, 3, "E5"), (3, 3, 1, "G5"),
        (6, 0, 2, "D5"), (6, 2, 1, "B4"), (6, 3, 1, "G4"),
        (7, 0, 2, "B4"), (7, 2, 2, "D5"),
    ]
    for bar, beat_in_bar, beats, name in melody:
        length = beats * beat
        tone = envelope(pulse(note_freq(name), length, duty=0.5), 0.01, length * 0.7, sustain=0.35, release=0.05)
        tone = one_pole_lowpass(tone, 2800.0)
        mix_into(buf, tone, int(round((bar * 4 + beat_in_bar) * beat * RATE)), 0.2, wrap=True)

    # Closed hi-hat on the off-beats.
    rng = Noise(99)
    for eighth in range(bars * 8):
        if eighth % 2 == 1:
            hat = [rng.next() for _ in range(int(0.03 * RATE))]
            hat = [v - w for v, w in zip(hat, one_pole_lowpass(hat, 6000.0))]  # keep the hiss
            hat = envelope(hat, 0.0005, 0.008)
            mix_into(buf, hat, int(round(eighth * beat / 2.0 * RATE)), 0.25, wrap=True)

    return normalize(buf, 0.7)


# ---------------------------------------------------------------- output


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        frames = bytearray()
        for v in samples:
            frames += struct.pack("<h", max(-32767, min(32767, int(round(v * 32767.0)))))
        w.writeframes(bytes(frames))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "assets", "sounds")
    os.makedirs(out_dir, exist_ok=True)
    sounds = {
        "engine_idle.wav": lambda: normalize(engine_loop(38.0, 1.0, 40, 6.0, 1, 2.5), 0.7),
        "engine_run.wav": lambda: normalize(engine_loop(110.0, 0.5, 30, 14.0, 2, 3.0), 0.7),
        "ram_hit.wav": ram_hit,
        "bounce.wav": bounce,
        "pickup.wav": pickup,
        "steal.wav": steal,
        "win.wav": win,
        "lose.wav": lose,
        "music.wav": music,
        "click.wav": click,
    }
    total = 0
    for name, make in sounds.items():
        path = os.path.join(out_dir, name)
        write_wav(path, make())
        size = os.path.getsize(path)
        total += size
        print(f"{name:16s} {size / 1024:7.1f} KiB")
    print(f"{'total':16s} {total / 1024:7.1f} KiB")


if __name__ == "__main__":
    main()
