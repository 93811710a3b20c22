#!/usr/bin/env python3
"""Spatial Mode's language model: a trigram model in ARPA form, made from the
request phrasing in requests.txt.

    make_language_model.py REQUESTS DICTIONARY OUTPUT

The lines of REQUESTS are expanded into sentences (a fixed seed, so the same
input always gives the same model), their word triples are counted and
turned into a back-off model with absolute discounting. Every word must be
in DICTIONARY (the recogniser's pronunciations): a word it lacks could never
be heard, so it stops the build with the line that holds it.
"""

import math
import random
import re
import sys
from collections import defaultdict

SEED = 1042
# Sentences per unit of a line's weight.
SAMPLES_PER_WEIGHT = 400
# What absolute discounting takes from every seen bigram and trigram.
DISCOUNT = 0.5
# Bigrams and trigrams seen fewer times are left out: a smaller model loads
# faster, and what they held goes to the back-off.
BIGRAM_CUTOFF = 2
TRIGRAM_CUTOFF = 3

UNITS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]
TEENS = ["ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
         "nineteen"]
TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]


def below_hundred(n):
    if n < 10:
        return UNITS[n]
    if n < 20:
        return TEENS[n - 10]
    return TENS[n // 10] + ("" if n % 10 == 0 else " " + UNITS[n % 10])


def cardinal(n, rng):
    """n (below 100000) as it is said: "one thousand [and] forty two"."""
    if n < 100:
        return below_hundred(n)
    words = []
    if n >= 1000:
        words += [cardinal(n // 1000, rng), "thousand"]
        n %= 1000
    if n >= 100:
        words += [UNITS[n // 100], "hundred"]
        n %= 100
    if n:
        if rng.random() < 0.3:
            words.append("and")
        words.append(below_hundred(n))
    return " ".join(words)


def spoken_number(rng):
    """An invoice number, said one of the ways people say them."""
    digits = rng.choice([2, 3, 3, 4, 4, 4, 4, 5])
    n = rng.randrange(10 ** (digits - 1), 10 ** digits)
    text = str(n)
    way = rng.random()
    if way < 0.3:
        # Digit by digit: "one oh four two".
        zero = "oh" if rng.random() < 0.5 else "zero"
        return " ".join(zero if c == "0" else UNITS[int(c)] for c in text)
    if way < 0.55 and digits == 4 and n % 1000 >= 10:
        # In pairs: "ten forty two".
        high, low = divmod(n, 100)
        if low == 0:
            return below_hundred(high) + " hundred"
        if low < 10:
            return below_hundred(high) + " oh " + UNITS[low]
        return below_hundred(high) + " " + below_hundred(low)
    return cardinal(n, rng)


class Grammar:
    def __init__(self, path):
        self.slots = {}
        self.lines = []  # (weight, text, line number)
        with open(path, encoding="utf-8") as f:
            for number, raw in enumerate(f, 1):
                line = raw.strip()
                if not line or line.startswith("#"):
                    continue
                if line.startswith("@"):
                    name, _, values = line[1:].partition(" ")
                    self.slots[name] = [v.strip() for v in values.split("|")]
                    continue
                weight = 1
                m = re.match(r"^(\d+):\s*(.*)$", line)
                if m:
                    weight, line = int(m.group(1)), m.group(2)
                self.lines.append((weight, line, number))
        self.requests = [l for l in self.lines if "{request}" not in l[1]]
        self.request_weights = [w for w, _, _ in self.requests]

    def expand(self, text, rng, depth=0):
        if depth > 8:
            raise ValueError("slots refer to each other without end: " + text)

        def choice(m):
            return rng.choice(m.group(1).split("|"))

        # Innermost choices first: a choice may hold choices.
        while True:
            chosen = re.sub(r"\[([^\[\]]*)\]", choice, text)
            if chosen == text:
                break
            text = chosen

        def slot(m):
            name = m.group(1)
            if name == "number":
                return spoken_number(rng)
            if name == "request":
                _, line, _ = rng.choices(self.requests, weights=self.request_weights)[0]
                return self.expand(line, rng, depth + 1)
            if name not in self.slots:
                raise ValueError("no slot named " + name)
            return self.expand(rng.choice(self.slots[name]), rng, depth + 1)

        return re.sub(r"\{(\w+)\}", slot, text)


def read_dictionary(path):
    words = set()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            word = line.split(" ", 1)[0]
            word = re.sub(r"\(\d+\)$", "", word)
            if word:
                words.add(word)
    return words


def count(sentences):
    c1, c2, c3 = defaultdict(int), defaultdict(int), defaultdict(int)
    for words in sentences:
        padded = ["<s>"] + words + ["</s>"]
        for i, w in enumerate(padded):
            if i > 0:
                c1[w] += 1
                c2[(padded[i - 1], w)] += 1
            if i > 1:
                c3[(padded[i - 2], padded[i - 1], w)] += 1
    return c1, c2, c3


def model(c1, c2, c3):
    """Back-off probabilities and weights. N-grams seen fewer times than
    their order's cut-off are left out; their share goes to the back-off."""
    total = sum(c1.values())
    p1 = {w: c / total for w, c in c1.items()}
    p1["<s>"] = 0.0

    def discounted(counts, context_of, cutoff):
        totals = defaultdict(int)
        for gram, c in counts.items():
            totals[context_of(gram)] += c
        return {gram: (c - DISCOUNT) / totals[context_of(gram)] for gram, c in counts.items() if c >= cutoff}

    p2 = discounted(c2, lambda g: g[0], BIGRAM_CUTOFF)
    # A trigram needs its first two words as a bigram.
    p3 = {g: p for g, p in discounted(c3, lambda g: g[:2], TRIGRAM_CUTOFF).items() if g[:2] in p2}

    def weights(probs, lower):
        kept, lowered = defaultdict(float), defaultdict(float)
        for gram, p in probs.items():
            kept[gram[:-1]] += p
            lowered[gram[:-1]] += lower(gram[1:])
        return {h: max(1e-9, 1.0 - kept[h]) / max(1e-9, 1.0 - lowered[h]) for h in kept}

    bow1 = {h[0]: b for h, b in weights(p2, lambda g: p1[g[0]]).items()}

    def bigram(g):
        return p2[g] if g in p2 else bow1.get(g[0], 1.0) * p1[g[1]]

    bow2 = weights(p3, bigram)
    return p1, p2, p3, bow1, bow2


def log10(p):
    return -99.0 if p <= 0 else math.log10(p)


def write_arpa(path, p1, p2, p3, bow1, bow2):
    with open(path, "w", encoding="utf-8") as out:
        out.write("\\data\\\n")
        out.write("ngram 1=%d\nngram 2=%d\nngram 3=%d\n\n" % (len(p1), len(p2), len(p3)))
        out.write("\\1-grams:\n")
        for w in sorted(p1):
            out.write("%.4f %s %.4f\n" % (log10(p1[w]), w, log10(bow1[w]) if w in bow1 else 0.0))
        out.write("\n\\2-grams:\n")
        for g in sorted(p2):
            out.write("%.4f %s %s %.4f\n" % (log10(p2[g]), g[0], g[1], log10(bow2[g]) if g in bow2 else 0.0))
        out.write("\n\\3-grams:\n")
        for g in sorted(p3):
            out.write("%.4f %s %s %s\n" % (log10(p3[g]), g[0], g[1], g[2]))
        out.write("\n\\end\\\n")


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    grammar = Grammar(argv[1])
    known = read_dictionary(argv[2])
    rng = random.Random(SEED)
    # Every word written in the file must be one the recogniser can hear.
    written = set()
    for text in [line for _, line, _ in grammar.lines] + [v for values in grammar.slots.values() for v in values]:
        for word in re.split(r"[\s\[\]|]+", re.sub(r"\{\w+\}('s)?", " ", text)):
            if word and word not in known:
                written.add(word)
    if written:
        sys.stderr.write("%s: not in the dictionary: %s\n" % (argv[1], " ".join(sorted(written))))
        return 1
    sentences = []
    for weight, line, _ in grammar.lines:
        for _ in range(weight * SAMPLES_PER_WEIGHT):
            words = grammar.expand(line, rng).split()
            # A possessive the dictionary lacks ("jonas's") can't be heard:
            # that sentence goes, the line's others stay.
            if all(w in known for w in words):
                sentences.append(words)
    write_arpa(argv[3], *model(*count(sentences)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
