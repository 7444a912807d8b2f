# Tests of the per-system layers (filled in below).
