"""The errors a browser script sees. Kept apart from the connection, so that
importing the client loads no more than a script needs before its helper
starts."""


class Error(Exception):
    """A failure reported by Playwright; its text is Playwright's message."""

    # The part of Playwright that this build does not ship and the call needed
    # (ffmpeg for video), or None.
    _unshipped = None

    def __init__(self, message, name="Error"):
        super().__init__(message)
        self.message = message
        self.name = name


class TimeoutError(Error):  # noqa: A001 - Playwright's own name for it
    """A Playwright call ran out of time."""
