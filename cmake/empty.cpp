// Keeps a library valid while its folder holds no source of its own yet.
