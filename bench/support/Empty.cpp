// Keeps the benchmark support library non-empty.
