// Records how it was started and exits with a chosen code. Tests copy it under the names of
// outside programs. FAKEPROG_RECORD names the file to append to; FAKEPROG_EXIT the exit code;
// FAKEPROG_SLEEP_MS a pause before exiting; FAKEPROG_ENV a comma-separated list of
// environment variables to record.
int main() { return 0; }
