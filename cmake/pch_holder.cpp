// Holds the precompiled header that every library reuses; it has no code of its own.
