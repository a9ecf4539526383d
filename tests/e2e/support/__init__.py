"""Helpers of the end-to-end tests: display, program runs, screenshots."""
