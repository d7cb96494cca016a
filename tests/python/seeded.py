"""The seeded generator written from its definition, for tests that replay its stream."""

MASK = 0xFFFFFFFF


def _rotl(x, n):
    return ((x << n) | (x >> (32 - n))) & MASK


def _quarter(x, a, b, c, d):
    x[a] = (x[a] + x[b]) & MASK
    x[d] = _rotl(x[d] ^ x[a], 16)
    x[c] = (x[c] + x[d]) & MASK
    x[b] = _rotl(x[b] ^ x[c], 12)
    x[a] = (x[a] + x[b]) & MASK
    x[d] = _rotl(x[d] ^ x[a], 8)
    x[c] = (x[c] + x[d]) & MASK
    x[b] = _rotl(x[b] ^ x[c], 7)


def reference_u64s(seed):
    """The seeded stream written from its definition: PCG32 key expansion, ChaCha12 blocks,
    64-bit draws as two consecutive words, low first."""
    key, s = [], seed
    for _ in range(8):
        s = (s * 6364136223846793005 + 11634580027462260723) % 2**64
        x, r = (((s >> 18) ^ s) >> 27) & MASK, s >> 59
        key.append(((x >> r) | (x << ((32 - r) & 31))) & MASK)
    words, counter = [], 0
    while True:
        state = [
            0x61707865,
            0x3320646E,
            0x79622D32,
            0x6B206574,
            *key,
            counter & MASK,
            counter >> 32,
            0,
            0,
        ]
        x = list(state)
        for _ in range(6):
            for a, b, c, d in (
                (0, 4, 8, 12),
                (1, 5, 9, 13),
                (2, 6, 10, 14),
                (3, 7, 11, 15),
                (0, 5, 10, 15),
                (1, 6, 11, 12),
                (2, 7, 8, 13),
                (3, 4, 9, 14),
            ):
                _quarter(x, a, b, c, d)
        words += [(p + q) & MASK for p, q in zip(x, state)]
        counter += 1
        while len(words) >= 2:
            yield words.pop(0) | (words.pop(0) << 32)


def uniform(stream, m):
    """A uniform integer in 0 .. m-1: the high half of a 64-bit draw times m, drawn again
    while the low half falls in the rejection zone."""
    zone = ((m << (64 - m.bit_length())) & (2**64 - 1)) - 1
    while True:
        product = next(stream) * m
        if product % 2**64 <= zone:
            return product >> 64
