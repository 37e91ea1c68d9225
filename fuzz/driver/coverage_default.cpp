// The coverage callback for programs of a coverage build that are no fuzz target (the driver
// defines the one that counts). Itself uninstrumented, or it would call itself.
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {}
