"""End-to-end tests of the Morvane window on a real X server.

Usage: window_e2e.py PROGRAM [TEST...]
Each test starts the program as a user would and drives it through its
accessibility tree. Exit status 0 when all pass, 77 when the fixtures are
missing for a test that needs them, 1 otherwise.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import traceback

from morvane_window import Window, wait_for

SKIP = 77
PROGRAM = None


def fixtures_dir():
    default = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "fixtures")
    return os.environ.get("MORVANE_FIXTURES") or os.path.normpath(default)


class Skip(Exception):
    pass


def require_fixtures():
    """The fixtures directory; Skip when it is missing, or a failure when
    $MORVANE_FIXTURES_REQUIRED is set (CI sets it)."""
    fixtures = fixtures_dir()
    if not os.path.isdir(fixtures):
        if os.environ.get("MORVANE_FIXTURES_REQUIRED"):
            raise AssertionError("no fixtures at " + fixtures + ", and MORVANE_FIXTURES_REQUIRED is set")
        raise Skip("no fixtures at " + fixtures)
    return fixtures


def test_window_shows_its_design():
    with tempfile.TemporaryDirectory() as start, Window(PROGRAM, start) as window:
        out = subprocess.run(["xwininfo", "-name", "Morvane"], capture_output=True,
                             text=True, check=True).stdout
        fields = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
        assert fields["Width"].strip() == "789", out
        assert fields["Height"].strip() == "399", out
        for label in ("需要搜索的文件格式：", "文件大小超过(MB)：", "搜索符合要求的数据文件：",
                      "修复结果：", "执行压缩进度",
                      "执行步骤:选择格式与磁盘目录、大小,然后搜索,搜索完毕-->准备压缩-->执行压缩"):
            window.find("label", label)
        for button in ("GO-->开始搜索", "准备压缩", "开始执行压缩"):
            window.find("push button", button)
        panels = wait_for(lambda: (lambda p: p if len(p) >= 2 and p[0] else None)(
            window.status_panels()), "the status panels")
        assert panels[0] == "搜索出:0个文件", panels
        assert panels[1] == os.path.realpath(start), panels


def test_search_then_compact():
    fixtures = require_fixtures()
    with tempfile.TemporaryDirectory() as start:
        names = ["jk-testV2000.mdb", "jk-delTestV2003.mdb"]
        os.makedirs(os.path.join(start, "数据 库"))
        for name in names:
            target = os.path.join(start, "数据 库", name)
            shutil.copyfile(os.path.join(fixtures, "jet4", name), target)
            os.chmod(target, 0o644)
        shutil.copyfile(os.path.join(fixtures, "jet3", "jk-testV1997.mdb"),
                        os.path.join(start, "Old97.MDB"))
        os.chmod(os.path.join(start, "Old97.MDB"), 0o644)
        before = os.path.getsize(os.path.join(start, "数据 库", names[0]))

        with Window(PROGRAM, start) as window:
            window.set_edit_text("文件大小超过(MB)：", "0")
            window.press("GO-->开始搜索")
            found = wait_for(lambda: (lambda t: t if t.count("\n") == 3 else None)(
                window.memo_text("搜索符合要求的数据文件：")), "three found files")
            lines = found.splitlines()
            real = os.path.realpath(start)
            assert lines == [real + "/Old97.MDB",
                             real + "/数据 库/jk-delTestV2003.mdb",
                             real + "/数据 库/jk-testV2000.mdb"], lines

            window.press("开始执行压缩")
            log = wait_for(lambda: (lambda t: t if t.count("\n") == 3 else None)(
                window.memo_text("修复结果：")), "three result lines", seconds=120)
            assert log.splitlines() == ["压缩修复成功:" + line for line in lines], log
            assert window.progress() == (3.0, 3.0), window.progress()
        assert os.path.getsize(os.path.join(start, "数据 库", names[0])) < before


def test_lossy_repair_names_what_was_lost():
    """A batch run over a sound and a damaged database: the damaged one is
    logged as compacted, as designed, and an indented line under it says what
    the repair lost and where the original was kept."""
    fixtures = require_fixtures()
    with tempfile.TemporaryDirectory() as start:
        source = os.path.join(fixtures, "jet4", "jk-testV2000.mdb")
        sound = os.path.join(start, "sound.mdb")
        damaged = os.path.join(start, "zeroed.mdb")
        shutil.copyfile(source, sound)
        os.chmod(sound, 0o644)
        subprocess.run([os.environ["MORVANE_DAMAGE"], "zero-data-page", source, damaged], check=True,
                       capture_output=True)
        os.chmod(damaged, 0o644)
        with open(damaged, "rb") as f:
            damaged_bytes = f.read()

        with Window(PROGRAM, start) as window:
            window.set_edit_text("文件大小超过(MB)：", "0")
            window.press("GO-->开始搜索")
            wait_for(lambda: window.memo_text("搜索符合要求的数据文件：").count("\n") == 2, "two found files")
            window.press("开始执行压缩")
            log = wait_for(lambda: (lambda t: t if t.count("\n") == 3 else None)(
                window.memo_text("修复结果：")), "three log lines", seconds=120)
            real = os.path.realpath(start)
            lines = log.splitlines()
            assert lines[0] == "压缩修复成功:" + real + "/sound.mdb", lines
            assert lines[1] == "压缩修复成功:" + real + "/zeroed.mdb", lines
            prefix = "  lost: 2 rows; the original is kept as " + real + "/zeroed.mdb.damaged-"
            assert lines[2].startswith(prefix), lines
            with open(lines[2][len("  lost: 2 rows; the original is kept as "):], "rb") as f:
                assert f.read() == damaged_bytes
            assert window.progress() == (2.0, 2.0), window.progress()


CAPTION = ("Morvane 数据库压缩修复工具：搜索 Access 数据库文件(*.mdb)，批量压缩修复，"
           "找回被浪费的磁盘空间。点击这里访问项目主页。")

# The window's texts in each language: the designed Chinese ones are shown
# under every locale without a translation.
LANGUAGES = {
    "C": {
        "labels": ["需要搜索的文件格式：", "文件大小超过(MB)：", "搜索符合要求的数据文件：",
                   "修复结果：", "执行压缩进度",
                   "执行步骤:选择格式与磁盘目录、大小,然后搜索,搜索完毕-->准备压缩-->执行压缩"],
        "buttons": ["GO-->开始搜索", "准备压缩", "开始执行压缩"],
        "status bar": "状态栏", "found": "搜索出:0个文件", "caption": CAPTION,
        "log": "修复结果：", "nothing searched": "好象您还没开始搜索哦^_^",
    },
    "en_US.UTF-8": {
        "labels": ["File mask:", "Min. size (MB):", "Database files found:", "Results:",
                   "Progress", "Steps: pick mask, folder, size; Search --> Prepare --> Compact all"],
        "buttons": ["GO--> Search", "Prepare", "Compact all"],
        "status bar": "Status bar", "found": "Found 0 files",
        "caption": "Morvane, the database compactor: finds Access database files (*.mdb), "
                   "compacts and repairs them in bulk, and wins back wasted disk space. "
                   "Click here to visit the project's home page.",
        "log": "Results:", "nothing searched": "It seems you have not searched yet ^_^",
    },
}
LANGUAGES["zh_CN.UTF-8"] = LANGUAGES["C"]


def test_window_speaks_the_locale_language():
    """Under each locale the window shows its texts, the found count and the
    log line of an empty run in that locale's language, or the design's."""
    for lang, texts in LANGUAGES.items():
        environment = {"LANG": lang, "LC_ALL": "", "LC_MESSAGES": "", "LANGUAGE": ""}
        with tempfile.TemporaryDirectory() as start, Window(PROGRAM, start, environment) as window:
            try:
                for label in texts["labels"]:
                    window.find("label", label)
                for button in texts["buttons"]:
                    window.find("push button", button)
                panels = wait_for(lambda: (lambda p: p if p and p[0] else None)(
                    window.status_panels(texts["status bar"])), "the status panels")
                assert panels[0] == texts["found"], panels
                assert window.named(texts["caption"]) is not None, "no marquee captioned " + texts["caption"]
                window.press(texts["buttons"][2])
                log = wait_for(lambda: window.memo_text(texts["log"]), "the log line")
                assert log == texts["nothing searched"] + "\n", log
            except AssertionError as error:
                raise AssertionError("LANG=%s: %s" % (lang, error)) from error


HANDED_OVER = ["/srv/共享/财务 2024.mdb", "/home/li lei/数据库/客户.mdb", "/data/plain.mdb"]


def test_handoff_to_a_clipboard_reader():
    """The sender's list reaches a Next.exe that only reads the clipboard,
    with no clipboard manager running, and the sender then ends."""
    with tempfile.TemporaryDirectory() as start:
        received = os.path.join(start, "received.txt")
        next_exe = os.path.join(start, "Next.exe")
        with open(next_exe, "w") as script:
            script.write("#!/bin/sh\nexec xclip -selection clipboard -o > received.txt\n")
        os.chmod(next_exe, 0o755)
        with Window(PROGRAM, start) as window:
            window.set_edit_text("搜索符合要求的数据文件：", "\n".join(HANDED_OVER) + "\n")
            window.press("准备压缩")
            window.process.wait(40)
        with open(received, encoding="utf-8") as text:
            assert text.read().splitlines() == HANDED_OVER


def test_handoff_to_a_fresh_instance():
    """Next.exe is Morvane itself: the new window shows the sender's list."""
    with tempfile.TemporaryDirectory() as start:
        os.symlink(PROGRAM, os.path.join(start, "Next.exe"))
        with Window(PROGRAM, start) as sender:
            sender.set_edit_text("搜索符合要求的数据文件：", "\n".join(HANDED_OVER))
            sender.press("准备压缩")
            sender.process.wait(40)
        receiver = Window.attach(start)
        try:
            listed = wait_for(lambda: receiver.memo_text("搜索符合要求的数据文件："), "the list")
            assert listed.splitlines() == HANDED_OVER, listed
            panels = wait_for(lambda: (lambda p: p if p and p[0] else None)(
                receiver.status_panels()), "the found count")
            assert panels[0] == "搜索出:3个文件", panels
        finally:
            receiver.close_attached()


def test_empty_list_leaves_the_clipboard_as_it_was():
    with tempfile.TemporaryDirectory() as start:
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"kept", check=True)
        with Window(PROGRAM, start) as window:
            # The new window took "kept" from the clipboard; empty the list.
            wait_for(lambda: window.memo_text("搜索符合要求的数据文件：") == "kept", "the paste")
            window.set_edit_text("搜索符合要求的数据文件：", "")
            window.press("准备压缩")
            window.process.wait(40)
        out = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True,
                             timeout=10).stdout
        assert out == b"kept", out


TESTS = {name: test for name, test in globals().items() if name.startswith("test_")}


def main():
    global PROGRAM
    PROGRAM = os.path.abspath(sys.argv[1])
    chosen = sys.argv[2:] or list(TESTS)
    failed = skipped = 0
    for name in chosen:
        try:
            TESTS[name]()
            print("PASS", name)
        except Skip as reason:
            print("SKIP", name, reason)
            skipped += 1
        except Exception:
            print("FAIL", name)
            traceback.print_exc()
            failed += 1
    if failed:
        return 1
    return SKIP if skipped == len(chosen) else 0


if __name__ == "__main__":
    sys.exit(main())
