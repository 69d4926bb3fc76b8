#!/usr/bin/python3
# Decodes an audio file with ffmpeg and checks that it holds a steady tone.
#   tone_check.py FREQ FILE FFMPEG_INPUT_ARGS...
# The decoded signal (mono, 16-bit, 8000 Hz) must have at least one second
# of samples, its zero crossings must give FREQ within 3 %, and the Goertzel
# power at FREQ must hold most of the signal's energy. Prints "tone HZ SHARE".
import math
import struct
import subprocess
import sys


def main():
    freq = float(sys.argv[1])
    path = sys.argv[2]
    args = sys.argv[3:]
    raw = subprocess.run(["/usr/bin/ffmpeg", "-v", "error", *args, "-i", path, "-f", "s16le", "-ac", "1",
                          "-ar", "8000", "-"], check=True, capture_output=True).stdout
    n = len(raw) // 2
    samples = struct.unpack(f"<{n}h", raw[:2 * n])
    # The start of a stream may hold an encoder's ramp-up: skip 0.25 s.
    samples = samples[2000:]
    if len(samples) < 8000:
        print(f"too short: {len(samples)} samples")
        return 1
    mean = sum(samples) / len(samples)
    x = [s - mean for s in samples]
    crossings = sum(1 for a, b in zip(x, x[1:]) if (a < 0) != (b < 0))
    measured = crossings / 2 / (len(x) / 8000)
    # Goertzel over whole blocks of 800 samples (10 Hz bins).
    block = 800
    share_sum = 0.0
    blocks = 0
    coeff = 2 * math.cos(2 * math.pi * freq / 8000)
    for at in range(0, len(x) - block + 1, block):
        s1 = s2 = 0.0
        energy = 0.0
        for v in x[at:at + block]:
            s0 = v + coeff * s1 - s2
            s2, s1 = s1, s0
            energy += v * v
        power = s1 * s1 + s2 * s2 - coeff * s1 * s2
        if energy > 0:
            share_sum += 2 * power / (block * energy)
            blocks += 1
    share = share_sum / blocks if blocks else 0
    print(f"tone {measured:.1f} {share:.2f}")
    return 0 if abs(measured - freq) <= 0.03 * freq and share >= 0.6 else 1


if __name__ == "__main__":
    sys.exit(main())
