import hashlib
import http.server
import pathlib
import threading

import pytest

import korvalin
from korvalin import errors

import printed

data = korvalin._native.data
LIMITS = data.DownloadLimits(max_bytes=1 << 20, timeout_seconds=5, redirect_limit=0)
BODY = "C C 1.54\n"


def manifest(tmp_path, entries, url="https://127.0.0.1:9/t.txt", extra=""):
    text = "" if entries else "entry = []\n"
    for name, version in entries:
        text += ('[[entry]]\nname = "%s"\nversion = "%s"\nurl = "%s"\nlicence = "CC0-1.0"\n'
                 'sha256 = "%s"\nextension = "bonds"\n%s\n'
                 % (name, version, url, hashlib.sha256(BODY.encode()).hexdigest(), extra))
    path = tmp_path / "manifest.toml"
    path.write_text(text)
    return path


def rows_sha256(body):
    """The digest a stored table records of its rows: each trimmed row line and a line feed."""
    rows = [line.strip() for line in body.splitlines()]
    kept = "".join(row + "\n" for row in rows if row and not row.startswith("#") and ":" not in row)
    return hashlib.sha256(kept.encode()).hexdigest()


def stored_table(path, name, version, body=BODY):
    """A table as fetch stores it: its headers, the source and rows digests, the rows."""
    path.write_text("# SPDX-License-Identifier: CC0-1.0\nformat: 1\nname: %s\nversion: %s\n"
                    "source: https://127.0.0.1:9/t.txt\nlicence: CC0-1.0\n# source-sha256: %s\n"
                    "# rows-sha256: %s\n\n%s"
                    % (name, version, hashlib.sha256(BODY.encode()).hexdigest(), rows_sha256(body), body))


def test_empty_manifest_lists_nothing(tmp_path):
    path = manifest(tmp_path, [])
    assert data.list(path, tmp_path) == []
    assert data.verify(path, tmp_path) == []


def test_empty_cache_lists_every_entry_missing(tmp_path):
    path = manifest(tmp_path, [("t", "1"), ("u", "2")])
    cache = tmp_path / "cache"
    entries = data.list(str(path), cache)
    assert [(e.name, e.version, e.licence, e.status, e.detail) for e in entries] == [
        ("t", "1", "CC0-1.0", "missing", None), ("u", "2", "CC0-1.0", "missing", None)]
    assert isinstance(entries[0].path, pathlib.Path) and entries[0].path == cache / "t.bonds"
    assert repr(entries[0]) == "DataEntry(t, 1, missing)"


def test_current_and_stale_entries(tmp_path):
    path = manifest(tmp_path, [("t", "1"), ("u", "2")])
    stored_table(tmp_path / "t.bonds", "t", "1")
    stored_table(tmp_path / "u.bonds", "u", "1")
    current, stale = data.verify(path, tmp_path)
    assert (current.status, current.detail) == ("current", None)
    assert stale.status == "stale" and stale.detail == "version is `1`, the manifest says `2`"
    assert repr(stale).endswith("stale: " + stale.detail + ")")
    assert [e.name for e in data.verify(path, tmp_path, name="u")] == ["u"]


@pytest.mark.parametrize("edit, detail", [
    (lambda text: text.replace("C C 1.54", "C C 9.99"), "its rows differ from the rows-sha256 it records"),
    (lambda text: text.replace("N N 1.45\n", ""), "its rows differ from the rows-sha256 it records"),
    (lambda text: text.replace("# rows-sha256: ", "# rows: "), "it records no digest of its rows"),
], ids=["value-changed", "row-deleted", "digest-removed"])
def test_a_stored_table_edited_after_it_was_stored_is_not_current(tmp_path, edit, detail):
    path = manifest(tmp_path, [("t", "1")], extra='converter = "tsv"')
    stored_table(tmp_path / "t.bonds", "t", "1", body="C C 1.54\nN N 1.45\n")
    assert [e.status for e in data.verify(path, tmp_path)] == ["current"]
    cache = tmp_path / "t.bonds"
    cache.write_text(edit(cache.read_text()))
    for entries in (data.verify(path, tmp_path), data.list(path, tmp_path)):
        assert entries[0].status in ("invalid", "stale") and entries[0].detail.startswith(detail)
    assert data.verify(path, tmp_path)[0].status == ("stale" if "no digest" in detail else "invalid")


def test_a_table_kept_as_downloaded_must_be_the_download(tmp_path):
    # Without a converter the stored file is the download the manifest pins.
    text = ("format: 1\nname: t\nversion: 1\nsource: https://127.0.0.1:9/t.txt\nlicence: CC0-1.0\n\n"
            + BODY)
    path = tmp_path / "manifest.toml"
    path.write_text('[[entry]]\nname = "t"\nversion = "1"\nurl = "https://127.0.0.1:9/t.txt"\n'
                    'licence = "CC0-1.0"\nsha256 = "%s"\nextension = "bonds"\n'
                    % hashlib.sha256(text.encode()).hexdigest())
    (tmp_path / "t.bonds").write_text(text)
    assert data.verify(path, tmp_path)[0].status == "current"
    (tmp_path / "t.bonds").write_text(text.replace("1.54", "1.77"))
    edited = data.verify(path, tmp_path)[0]
    assert (edited.status, edited.detail) == (
        "invalid", "its text differs from the download the manifest pins: it was edited after it was stored")


def test_verify_of_an_unknown_name(tmp_path):
    path = manifest(tmp_path, [("t", "1")])
    with pytest.raises(errors.ResourceError) as info:
        data.verify(path, tmp_path, name="nope")
    assert info.value.code == "KORVALIN-E7102"
    assert str(path) in str(info.value) and "nope" in str(info.value)


def test_unreadable_manifest_is_a_schema_error(tmp_path):
    path = tmp_path / "m.toml"
    path.write_text("[[entry]\n")
    with pytest.raises(errors.SchemaError):
        data.list(path)


def test_fetch_refuses_to_replace_an_existing_file(tmp_path):
    path = manifest(tmp_path, [("t", "1")])
    stored_table(tmp_path / "t.bonds", "t", "1")
    with pytest.raises(errors.KorvalinIOError) as info:
        data.fetch(path, "t", LIMITS, tmp_path)
    assert info.value.code == "KORVALIN-E7901"
    assert printed.message(info.value).endswith("already exists; replace it explicitly")


class Plain(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        payload = BODY.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def log_message(self, *args):
        pass


@pytest.fixture
def server():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Plain)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield httpd.server_address[1]
    httpd.shutdown()
    httpd.server_close()


def test_failed_download_keeps_the_cache_file(tmp_path, server):
    # Manifests pin https sources; a plain HTTP peer cannot complete the
    # handshake, so the download fails and the stored file stays.
    path = manifest(tmp_path, [("t", "1")], url="https://127.0.0.1:%d/t.txt" % server)
    stored_table(tmp_path / "t.bonds", "t", "1")
    before = (tmp_path / "t.bonds").read_bytes()
    with pytest.raises(errors.KorvalinIOError) as info:
        data.fetch(path, "t", LIMITS, tmp_path, replace=True)
    assert info.value.code == "KORVALIN-E7101"
    assert str(info.value).startswith("download of `t` failed: ")
    assert "check the path" not in info.value.remedy and "DownloadLimits" in info.value.remedy
    assert (tmp_path / "t.bonds").read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["manifest.toml", "t.bonds"]


@pytest.mark.parametrize("append, message", [
    ("/etc/hostname", "`append` paths must be relative and stay in the manifest's folder"),
    ("../outside.txt", "`append` paths must be relative and stay in the manifest's folder"),
    ("leak.txt", "`append` path `leak.txt` leads out of the manifest's folder"),
])
def test_appended_files_stay_in_the_manifests_folder(tmp_path, append, message):
    folder = tmp_path / "manifest"
    folder.mkdir()
    (tmp_path / "outside.txt").write_text("Xx 9.99\n")
    (folder / "leak.txt").symlink_to(tmp_path / "outside.txt")
    path = manifest(folder, [("t", "1")], extra='converter = "tsv"\nappend = ["%s"]\n' % append)
    # Refused before any download: the address would fail with an I/O error.
    with pytest.raises(errors.SchemaError) as info:
        data.fetch(path, "t", LIMITS, tmp_path / "cache")
    assert info.value.code == "KORVALIN-E2201"
    assert printed.message(info.value).endswith("entry `t`: " + message)
    assert not (tmp_path / "cache").exists()


@pytest.mark.parametrize("call, exception, word", [
    (lambda p, d: data.fetch(p, "t", {"max_bytes": 1}, d), TypeError, "limits"),
    (lambda p, d: data.list(b"m.toml"), TypeError, "manifest"),
    (lambda p, d: data.DownloadLimits(max_bytes=1, timeout_seconds=1), TypeError, "redirect_limit"),
    (lambda p, d: data.DownloadLimits(max_bytes=-1, timeout_seconds=1, redirect_limit=0), OverflowError, "max_bytes"),
])
def test_argument_errors(tmp_path, call, exception, word):
    with pytest.raises(exception) as info:
        call(manifest(tmp_path, [("t", "1")]), tmp_path)
    assert word in str(info.value)


def test_download_limits_keep_their_values():
    limits = data.DownloadLimits(max_bytes=0, timeout_seconds=2**64 - 1, redirect_limit=3)
    assert (limits.max_bytes, limits.timeout_seconds, limits.redirect_limit) == (0, 2**64 - 1, 3)
    assert data.DownloadLimits.__module__ == "korvalin.data" and data.DataEntry.__module__ == "korvalin.data"
