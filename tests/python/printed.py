"""The printed text of korvalin errors, as tests compare it.

A printed error ends with a help line holding its remedy; `message` gives the
text before that line, after checking that the line shows the error's remedy.
"""

HELP = "\n  = help: "


def message(error):
    """str(error) without the help line that str adds after the message."""
    text = str(error)
    if text == error.message:
        return text
    assert text == error.message + HELP + error.remedy, text
    return error.message
