#!/usr/bin/env python3
"""A second, step-by-step transcription of the subtitle character matcher, used by the
differential test of the workbench export to check the C++ matcher on generated cases.

Reads a JSON file: a list of {"chars": text, "sub": text, "start": int, "end": int}.
Prints a JSON list: [first, last] per case, or null when nothing matches."""
import json
import sys


def match(chars, sub, start, end):
    n = len(chars)
    m = len(sub)
    if m == 0 or start >= n or end <= start:
        return None
    limit = min(end, n)
    if m < 5:
        allowed = 0
    elif m < 9:
        allowed = 1
    else:
        allowed = 2
    budget_total = m // 3 + 2

    best = None  # (score, span, s, last)
    for s in range(start, limit):
        p, j, hits, misses, skipped, last = s, 0, 0, 0, 0, None
        failed = False
        while j < m and p < limit:
            miss_ok = j + 1 < m and misses < allowed
            if chars[p] == sub[j]:
                last = p
                hits += 1
                p += 1
                j += 1
            elif miss_ok and chars[p] == sub[j + 1]:
                misses += 1
                j += 1
            elif hits == 0:
                failed = True
                break
            else:
                b = budget_total - skipped
                if b < 1:
                    failed = True
                    break
                q = p + 1
                moved = False
                while q < limit:
                    if chars[q] == sub[j]:
                        skipped += q - p
                        p = q
                        moved = True  # the hit itself happens in the next round
                        break
                    if miss_ok and chars[q] == sub[j + 1]:
                        skipped += q - p
                        p = q
                        misses += 1
                        j += 1
                        moved = True
                        break
                    if q - p == b:
                        failed = True
                        break
                    q += 1
                if failed:
                    break
                if not moved:
                    skipped += limit - p
                    break
        if failed:
            continue
        misses += m - j
        if misses > allowed:
            continue
        score = 3 * misses + skipped
        span = last - s
        if best is None or (score, span) < (best[0], best[1]):
            best = (score, span, s, last)
    return None if best is None else [best[2], best[3]]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    out = [match(c["chars"], c["sub"], c["start"], c["end"]) for c in cases]
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
