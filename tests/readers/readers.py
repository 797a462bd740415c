#!/usr/bin/python3
"""The readers suite: how the programs people open a metafile with draw ours.

Every row of the table (quill-tif-make-reader-table) is converted in each form
of the metafile; each form is rendered by LibreOffice Draw (headless
--convert-to png), Inkscape (--export-type=png) and libwmf's wmf2gd, at the
reader's default size and at the picture's size, and compared with our own player's picture of
the same metafile at the same size: the mean grey difference over 10 x 10
blocks, in levels of 255. Forms named in --assert must stay within the limit on
every row; the others are measured and printed.

  readers.py --quill-tif EXE --play EXE --make-table EXE --work DIR
             [--form NAME=OPTIONS]... [--assert NAME]... [--jobs N] [--limit L]
"""
import argparse
import concurrent.futures
import os
import shlex
import shutil
import subprocess
import sys
import threading
import time

from PIL import Image

READERS = ("libreoffice", "inkscape", "wmf2gd")
SIZES = ("default", "picture")


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace", **kw)


def load_rgb(path):
    """A PNG as RGB, transparency laid over white (Inkscape leaves the page clear)."""
    image = Image.open(path)
    image.load()
    if image.mode in ("RGBA", "LA", "P", "PA"):
        image = image.convert("RGBA")
        white = Image.new("RGBA", image.size, (255, 255, 255, 255))
        white.alpha_composite(image)
        image = white
    return image.convert("RGB")


def block_difference(a, b):
    """Mean absolute grey difference of 10 x 10 block means; None when the sizes differ."""
    if a.size != b.size or a.size[0] < 10 or a.size[1] < 10:
        return None
    w, h = a.size[0] // 10, a.size[1] // 10
    # The box filter of a crop to whole blocks is the mean of each block.
    ga = a.convert("L").crop((0, 0, 10 * w, 10 * h)).resize((w, h), Image.BOX)
    gb = b.convert("L").crop((0, 0, 10 * w, 10 * h)).resize((w, h), Image.BOX)
    pa, pb = ga.tobytes(), gb.tobytes()
    return sum(abs(x - y) for x, y in zip(pa, pb)) / len(pa)


# LibreOffice Draw opens a metafile as a picture on an A4 page (210 x 297 mm,
# margins of 10 mm): at its own size when it fits inside the margins, else
# scaled down to fit, centred. --convert-to png renders the page (at 96 dpi,
# or stretched to the pixel size asked); the picture's frame is cut out of it.
PAGE_MM = (210.0, 297.0)
MARGIN_MM = 10.0


def libreoffice_frame(picture, units_per_inch):
    natural = [picture[i] / units_per_inch * 25.4 for i in (0, 1)]
    fit = min(1.0, (PAGE_MM[0] - 2 * MARGIN_MM) / natural[0], (PAGE_MM[1] - 2 * MARGIN_MM) / natural[1])
    size = [natural[i] * fit for i in (0, 1)]
    return [(PAGE_MM[i] - size[i]) / 2 for i in (0, 1)], size


def render_libreoffice(wmf, out_png, size, worker, work, picture, units_per_inch):
    outdir = os.path.join(work, "lo-out-%d" % worker)
    os.makedirs(outdir, exist_ok=True)
    profile = "file://" + os.path.join(work, "lo-profile-%d" % worker)
    origin, frame = libreoffice_frame(picture, units_per_inch)
    if size:
        # The page stretched so that the frame comes out at the size asked.
        scale = [size[i] / frame[i] for i in (0, 1)]
        page = [round(PAGE_MM[i] * scale[i]) for i in (0, 1)]
        target = ('png:draw_png_Export:{"PixelWidth":{"type":"long","value":"%d"},'
                  '"PixelHeight":{"type":"long","value":"%d"}}' % tuple(page))
    else:
        scale = [96 / 25.4, 96 / 25.4]
        target = "png"
    r = run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--norestore",
             "--convert-to", target, "--outdir", outdir, wmf], timeout=300)
    produced = os.path.join(outdir, os.path.splitext(os.path.basename(wmf))[0] + ".png")
    if not os.path.exists(produced):
        return "LibreOffice wrote nothing: " + (r.stderr.strip() or r.stdout.strip())[-300:]
    left, top = round(origin[0] * scale[0]), round(origin[1] * scale[1])
    width, height = size or (round(frame[0] * scale[0]), round(frame[1] * scale[1]))
    load_rgb(produced).crop((left, top, left + width, top + height)).save(out_png)
    os.remove(produced)
    return None


def render_inkscape(wmf, out_png, size, worker, work, picture, units_per_inch):
    args = ["inkscape", "--export-type=png", "--export-filename=" + out_png,
            "--export-background=white", "--export-background-opacity=1"]
    if size:
        args += ["--export-width=%d" % size[0], "--export-height=%d" % size[1]]
    env = dict(os.environ, HOME=os.path.join(work, "ink-home-%d" % worker))
    os.makedirs(env["HOME"], exist_ok=True)
    r = run(args + [wmf], timeout=300, env=env)
    if not os.path.exists(out_png):
        return "Inkscape wrote nothing: " + r.stderr.strip()[-300:]
    return None


def render_wmf2gd(wmf, out_png, size, worker, work, picture, units_per_inch):
    args = ["wmf2gd", "-t", "png", "-o", out_png]
    if size:
        args += ["--maxwidth=%d" % size[0], "--maxheight=%d" % size[1], "--maxsize"]
    r = run(args + [wmf], timeout=300)
    if r.returncode != 0 or not os.path.exists(out_png):
        return "wmf2gd failed: " + r.stderr.strip()[-300:]
    return None


RENDER = {"libreoffice": render_libreoffice, "inkscape": render_inkscape, "wmf2gd": render_wmf2gd}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quill-tif", required=True)
    ap.add_argument("--play", required=True)
    ap.add_argument("--make-table", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--form", action="append", default=[], help="NAME=OPTIONS")
    ap.add_argument("--assert", dest="asserted", action="append", default=[])
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--limit", type=float, default=10.0)
    ap.add_argument("--only", default="", help="rows whose name contains this")
    a = ap.parse_args()
    forms = [f.split("=", 1) for f in a.form] or [["default", ""]]
    start = time.time()

    work = os.path.abspath(a.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tables = os.path.join(work, "in")
    os.makedirs(tables)
    r = run([a.make_table, tables])
    if r.returncode != 0:
        sys.exit("cannot make the table: " + r.stderr)
    rows = [line.split("\t") for line in open(os.path.join(tables, "table.txt")).read().splitlines()]
    rows = [row for row in rows if a.only in row[0]]

    # The metafiles, each in every form, and their bounds.
    jobs = []
    for name, options in rows:
        for form, form_options in forms:
            base = os.path.join(work, "%s.%s" % (name, form))
            r = run([a.quill_tif] + shlex.split(options) + shlex.split(form_options) +
                    [os.path.join(tables, name + ".tif"), base + ".wmf"])
            if r.returncode != 0:
                sys.exit("quill-tif %s (%s): %s" % (name, form, r.stderr))
            words = r.stdout.split("bounds ")[1].split(",")[0].split()
            picture = (int(words[2]) - int(words[0]), int(words[3]) - int(words[1]))
            units_per_inch = int(r.stdout.split("unitsPerInch ")[1].split()[0])
            for reader in READERS:
                for size in SIZES:
                    jobs.append((name, form, base, picture, units_per_inch, reader, size))

    def one(job, worker):
        name, form, base, picture, units_per_inch, reader, size = job
        png = "%s.%s.%s.png" % (base, reader, size)
        failure = RENDER[reader](base + ".wmf", png, picture if size == "picture" else None, worker, work,
                                 picture, units_per_inch)
        if failure:
            return job, None, failure
        theirs = load_rgb(png)
        # Our picture at the metafile's own size, resampled to the reader's.
        ours_png = base + ".ours.png"
        with lock:
            if not os.path.exists(ours_png):
                r = run([a.play, base + ".wmf", ours_png])
                if r.returncode != 0:
                    return job, None, "our player: " + r.stderr.strip()
        ours = load_rgb(ours_png)
        if ours.size != theirs.size:
            ours = ours.resize(theirs.size, Image.BOX if theirs.size[0] < ours.size[0] else Image.BILINEAR)
        d = block_difference(ours, theirs)
        return job, d, None if d is not None else "size %dx%d" % theirs.size

    results = {}
    lock = threading.Lock()
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        # One worker slot per thread, so that each LibreOffice has a profile of its own.
        slots = list(range(a.jobs))

        def with_slot(job):
            with lock:
                worker = slots.pop()
            try:
                return one(job, worker)
            finally:
                with lock:
                    slots.append(worker)
        for job, d, failure in pool.map(with_slot, jobs):
            results[job[0], job[1], job[5], job[6]] = (d, failure)

    columns = [(reader, size) for reader in READERS for size in SIZES]
    failed = 0
    for form, _ in forms:
        asserted = form in a.asserted
        print("form %s (%s):" % (form, "asserted: every cell at most %g" % a.limit if asserted else "measured"))
        label = {"libreoffice": "LO", "inkscape": "Inkscape", "wmf2gd": "wmf2gd"}
        print("  %-26s %s" % ("picture", " ".join("%-17s" % ("%s %s" % (label[r], z)) for r, z in columns)))
        reasons = {}
        for name, _ in rows:
            cells = []
            for reader, size in columns:
                d, failure = results[name, form, reader, size]
                bad = failure is not None or d > a.limit
                if failure:
                    reasons.setdefault(failure.split(":")[0], "%s %s %s: %s" % (name, reader, size, failure))
                cells.append("%-17s" % (("none" if failure else "%.1f" % d) + (" FAIL" if bad and asserted else "")))
                failed += bad and asserted
            print("  %-26s %s" % (name, " ".join(cells)))
        for reason in reasons.values():
            text = "".join(ch if " " <= ch <= "~" else " " for ch in reason)
            print("  none: no picture, e.g. " + " ".join(text.split())[:300])
    if not failed:
        # The pictures take some hundreds of MB; the metafiles stay for a look.
        for name in os.listdir(work):
            if name.endswith(".png"):
                os.remove(os.path.join(work, name))
    print("readers suite: %d rows, %d forms, %d renders in %.0f s; %s" %
          (len(rows), len(forms), len(jobs), time.time() - start,
           "%d asserted cells failed" % failed if failed else "every asserted cell passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
