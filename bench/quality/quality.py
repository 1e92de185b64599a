#!/usr/bin/env python3
"""Fusion quality on real radiance: ours against AlignMTB + MergeMertens and align_image_stack + enfuse.

Brackets are made from Debian's blender-data HDR maps (see brackets.py); every
method fuses the same NV21 pairs; the figures are in measures.py. Prints a
Markdown table, writes it to OUTDIR/quality.md with one line per pair in
OUTDIR/pairs.csv, and a contact sheet per scene, OUTDIR/sheet-SCENE.png.

usage: quality.py --out OUTDIR [--scenes city,forest,interior,night] [--tool PATH] [--seed N] [--quick]
                  [--motion grid|robust]

The default scenes are the four that the figures were worked out on; the other
four maps of the folder (courtyard, studio, sunrise, sunset) are kept as a
held-out check, named with --scenes.
"""

import argparse
import collections
import csv
import os
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import brackets  # noqa: E402
import fusion_geometry as geo  # noqa: E402
import measures as ms  # noqa: E402
import peers  # noqa: E402
import sheet  # noqa: E402

NAMES = (("ours", "ours"), ("mertens", "AlignMTB + MergeMertens"), ("enfuse", "align_image_stack + enfuse"))
SHEET_PAIR = (3, (6, -3))  # ratio and shift shown on the contact sheet
RECOVERED_SHARE = 0.95
PATHS = {"over": "across", "into": "into"}
CLIP_BINS = ((0.0, 0.10, "< 10 %"), (0.10, 0.30, "10-30 %"), (0.30, 1.01, ">= 30 %"))


def window_clip(clip1, windows):
    return {cell: float(clip1[y0:y1, x0:x1].mean()) for cell, (y0, y1, x0, x1) in windows.items()}


def ours_motion(pair, out, windows):
    h, w = pair.clip1.shape
    share, median, _, _, _ = geo.fetch_share(out.extra["motion_corrected"], out.extra["blend_mask"], pair.shift, w, h)
    vertical, horizontal = windows
    vclip, hclip = window_clip(pair.clip1, vertical), window_clip(pair.clip1, horizontal)
    truth = {0: pair.shift[1], 1: pair.shift[0]}
    cells = []  # (component, raw error, corrected error, clipped share of the window)
    for comp, clip in ((0, vclip), (1, hclip)):
        for (r, c), share_clipped in clip.items():
            raw = abs(int(out.extra["motion_raw"][comp][r, c]) - truth[comp])
            cor = abs(int(out.extra["motion_corrected"][comp][r, c]) - truth[comp])
            cells.append((comp, raw, cor, share_clipped))
    return {"share": share, "median_err": median, "recovered": share >= RECOVERED_SHARE, "cells": cells}


def image_figures(luma, rgb, pair, logl, shadows):
    grad = ms.gradient_correlation(luma, pair, logl)
    return {
        "structure": ms.highlight_structure(luma, pair, logl),
        "hue": None if rgb is None else ms.highlight_hue_error(rgb, pair),
        "noise": ms.shadow_noise(luma, pair, shadows),
        "grad_mid": grad["midtone"],
        "grad_shadow": grad["shadow"],
    }


def evaluate(runner, pair, static_outputs, forward):
    outs = runner.run(pair)
    rec = {"pair": pair, "methods": {}, "refs": {}}
    logl = ms.log_luminance(pair.truth).astype(np.float32)
    shadows = ms.shadow_region(pair)
    h, w = pair.clip1.shape
    ours = outs["ours"]
    rec["ratio"] = ours.extra["ratio"]  # the exposure ratio itself, as taviro_hdr.fuse gives it
    rec["motion"] = ours_motion(pair, ours, geo.cell_windows(w, h))
    rec["seconds"] = {n: o.seconds for n, o in outs.items()}
    if ours.extra.get("seconds_grid") is not None:
        rec["seconds"]["grid"] = ours.extra["seconds_grid"]
    if "tool_seconds" in ours.extra:
        rec["seconds"]["tool"] = ours.extra["tool_seconds"]
    if ours.extra["fused_luma"] is not None:
        weight = geo.upsample_mask(ours.extra["blend_mask"])
        rec["fringe"] = ms.fringe(ours.extra["fused_luma"], pair, weight, forward)
    else:
        rec["fringe"] = "missing"
    if "mertens" in outs:
        s = outs["mertens"].extra["shift"]
        rec["mtb_shift"] = s
        rec["mtb_recovered"] = max(abs(s[0] - pair.shift[0]), abs(s[1] - pair.shift[1])) <= 1
        rec["mtb_exact"] = tuple(s) == tuple(pair.shift)
    if "enfuse" in outs:
        res = outs["enfuse"].extra["residual"]
        rec["ais_residual"] = res
        rec["ais_recovered"] = res is not None and max(abs(res[0]), abs(res[1])) <= 1.0
    if not pair.moving:
        for n, o in outs.items():
            rec["methods"][n] = image_figures(o.luma, o.rgb, pair, logl, shadows)
        f1 = pair.yuv1[0].astype(np.float64)
        f2 = pair.aligned2[1][0].astype(np.float64)
        # Frame 1's clipped highlights are white: they have no hue to compare.
        rec["refs"]["frame1"] = image_figures(f1, None, pair, logl, shadows)
        rgb2 = runner.t.yuv420_to_rgb(pair.aligned2[1][0], pair.aligned2[1][1], "nv21")  # as the methods saw it
        rec["refs"]["frame2"] = image_figures(f2, rgb2, pair, logl, shadows)
        if pair.shift in brackets.MOVING_SHIFTS:
            static_outputs[pair.key] = {n: o.rgb for n, o in outs.items()}
    else:
        static = static_outputs[pair.static_key]
        rec["ghost"] = {}
        for n, o in outs.items():
            vis = ms.ghost_visibility(o.rgb, static[n], pair)
            rec["ghost"][n] = (vis, ms.appearances(vis))
        if rec["ghost"]["ours"][0][1] >= ms.SEEN_LEVELS:
            # Our copy from frame 2 sits where the fetch put it: off by the fetch's error at its place.
            dx, dy = geo.displacement(ours.extra["motion_corrected"], w, h)
            x2, y2 = pair.objects[1]
            rec["ball_offset"] = max(abs(pair.shift[0] - int(dx[y2, x2])), abs(pair.shift[1] - int(dy[y2, x2])))
    return rec, outs


# ---------------------------------------------------------------- the table


def mean(values):
    values = [v for v in values if v is not None]
    return float(np.mean(values)) if values else None


def fmt(v, form="%.2f", none="-"):
    return none if v is None else form % v


def count(recs, key):
    got = [r[key] for r in recs if key in r]
    return "%d of %d" % (sum(got), len(got)) if got else "-"


def cell_rows(recs):
    rows = []
    shifted = [r for r in recs if r["pair"].shift != (0, 0)]
    for lo, hi, label in CLIP_BINS:
        raw = [c for r in shifted for c in r["motion"]["cells"] if lo <= c[3] < hi]
        if raw:
            rows.append(
                (
                    "raw grid: cell values > 1 px off, windows %s clipped (shifted pairs, %d values)" % (label, len(raw)),
                    "%.0f %%" % (100 * np.mean([c[1] > 1 for c in raw])),
                )
            )
    cells = [c for r in shifted for c in r["motion"]["cells"]]
    if cells:
        rows.append(
            (
                "grid values exact / within 1 px: raw, then corrected (shifted pairs)",
                "%.0f / %.0f %%, then %.0f / %.0f %%"
                % (
                    100 * np.mean([c[1] == 0 for c in cells]),
                    100 * np.mean([c[1] <= 1 for c in cells]),
                    100 * np.mean([c[2] == 0 for c in cells]),
                    100 * np.mean([c[2] <= 1 for c in cells]),
                ),
            )
        )
    return rows


def figure_row(label, recs, key, methods, form="%.2f"):
    cells = []
    for n in methods:
        cells.append(fmt(mean(r["methods"][n][key] for r in recs if n in r["methods"]), form))
    for ref in ("frame1", "frame2"):
        cells.append(fmt(mean(r["refs"][ref][key] for r in recs), form))
    return "| %s | %s |" % (label, " | ".join(cells))


def table(recs, methods, missing, elapsed, motion="grid"):
    static = [r for r in recs if not r["pair"].moving]
    moving = [r for r in recs if r["pair"].moving]
    zero = [r for r in static if r["pair"].shift == (0, 0)]
    shifted = [r for r in static if r["pair"].shift != (0, 0)]
    heads = [dict(NAMES)[n] if n != "ours" or motion == "grid" else "ours, --motion %s" % motion for n in methods]
    lines = [
        "| figure | %s | frame 1 alone | frame 2 aligned |" % " | ".join(heads),
        "|---|%s---|---|" % ("---|" * len(methods)),
    ]

    def row(label, ours, mertens="-", enfuse="-", refs=("-", "-")):
        cells = [ours, mertens, enfuse][: len(methods)]
        lines.append("| %s | %s | %s | %s |" % (label, " | ".join(cells), refs[0], refs[1]))

    def ours_count(subset, label):
        got = [r["motion"]["recovered"] for r in subset]
        if got:
            row(
                label,
                "%d of %d" % (sum(got), len(got)),
                "%s (global shift within 1 px; exact on %s)"
                % (count(subset, "mtb_recovered"), count(subset, "mtb_exact").split(" of ")[0]),
                count(subset, "ais_recovered") + " (residual within 1 px)",
            )

    ours_count(shifted, "motion recovered (>= 95 % of the frame-2 weight within 1 px), shifted pairs")
    ours_count(zero, "motion recovered, pairs with no shift")
    ours_count(moving, "motion recovered, pairs with a moving ball")
    if shifted:
        row(
            "share of the frame-2 weight fetched within 1 px, shifted pairs: median (min)",
            "%.2f (%.2f)"
            % (np.median([r["motion"]["share"] for r in shifted]), min(r["motion"]["share"] for r in shifted)),
        )
        row(
            "weighted median fetch error of the frame-2 weight, shifted pairs: mean (max), px",
            "%.1f (%.0f)"
            % (np.mean([r["motion"]["median_err"] for r in shifted]), max(r["motion"]["median_err"] for r in shifted)),
        )
    for label, value in cell_rows(static):
        row(label, value)
    for subset, label in ((static, "all"), (zero, "no shift"), (shifted, "shifted")):
        if subset:
            lines.append(
                figure_row("highlight structure (local correlation with true log luminance), %s pairs" % label, subset, "structure", methods)
            )
    fr = [r["fringe"] for r in static]
    if any(f == "missing" for f in fr):
        row("dark fringe before tone mapping (clipped, 20-80 % weight)", "needs the pre-tone-map planes")
    else:
        got = [f for f in fr if f is not None]
        row(
            "dark fringe before tone mapping: median levels (8-bit) against the truth; share > 8 levels dark",
            "%+.1f; %.0f %% (%d pairs, worst median %+.1f)"
            % (np.mean([f["median"] for f in got]), 100 * np.mean([f["dark8"] for f in got]), len(got), min(f["median"] for f in got))
            if got
            else "-",
        )
    for path in brackets.MOVING:
        sub = [r for r in moving if r["pair"].moving == path]
        if not sub:
            continue
        ghost, ratio, places = [], [], []
        for n in methods:
            twice = [r["ghost"][n][1] >= 2 for r in sub]
            ghost.append("%d of %d" % (sum(twice), len(twice)))
            ratio.append("%.2f" % np.mean([min(v) / max(max(v), 1e-9) for v in (r["ghost"][n][0] for r in sub)]))
            # Where it is seen: its frame-1 place, its frame-2 place, both, neither.
            seen = [tuple(v >= ms.SEEN_LEVELS for v in r["ghost"][n][0]) for r in sub]
            places.append(
                "%d / %d / %d / %d"
                % tuple(sum(s == k for s in seen) for k in ((True, False), (False, True), (True, True), (False, False)))
            )
        row("moving ball %s the highlight: seen twice (pairs)" % PATHS[path], *ghost)
        row("moving ball %s the highlight: pairs where it is seen at its frame-1 place only / frame-2 place only / both / neither" % PATHS[path], *places)
        row("moving ball %s the highlight: weaker showing / stronger, mean (0: once, 1: two equal)" % PATHS[path], *ratio)
        off = [r["ball_offset"] for r in sub if "ball_offset" in r]
        if off:
            row(
                "moving ball %s the highlight: our copy from frame 2 lands off its place by, median (max) px" % PATHS[path],
                "%.0f (%d), over %d pairs" % (np.median(off), max(off), len(off)),
            )
    lines.append(figure_row("highlight hue error (degrees, chroma-weighted)", static, "hue", methods))
    lines.append(figure_row("shadow noise (high-pass over local level, %)", static, "noise", methods, "%.1f"))
    lines.append(figure_row("midtone gradient correlation", static, "grad_mid", methods, "%.3f"))
    lines.append(figure_row("shadow gradient correlation", static, "grad_shadow", methods, "%.3f"))
    for subset, label in ((zero, "no shift"), (shifted, "shifted")):
        if subset:
            err = [100 * (r["ratio"] / r["pair"].ratio - 1) for r in subset]
            row(
                "exposure ratio estimated vs true, %s: mean error (range)" % label,
                "%+.1f %% (%+.1f to %+.1f %%)" % (np.mean(err), min(err), max(err)),
            )
    times = collections.defaultdict(list)
    for r in recs:
        for n, s in r["seconds"].items():
            times[n].append(s * 1e3)
    ours_t = "%.1f in process" % np.median(times["ours"])
    if times.get("tool"):
        ours_t += ", %.0f as taviro-hdr fuse" % np.median(times["tool"])
    if times.get("grid"):
        ratios = [r["seconds"]["ours"] / r["seconds"]["grid"] for r in recs if "grid" in r["seconds"]]
        row(
            "time of the robust call over the default one, same pair, interleaved: median (max)",
            "%.2f (%.2f), default %.1f ms" % (np.median(ratios), max(ratios), np.median(times["grid"])),
        )
    row(
        "time per pair, median ms",
        ours_t,
        "%.0f (2 threads)" % np.median(times["mertens"]) if times.get("mertens") else "-",
        "%.0f (two processes)" % np.median(times["enfuse"]) if times.get("enfuse") else "-",
    )
    notes = []
    if missing:
        notes.append("Not installed, skipped: " + "; ".join(missing) + ".")
    notes.append(
        "%d pairs (%d static, %d with a moving ball) from %s, %d x %d, ratios %s, %.0f s in all."
        % (
            len(recs),
            len(static),
            len(moving),
            ", ".join(sorted({r["pair"].scene for r in recs})),
            brackets.WIDTH,
            brackets.HEIGHT,
            " and ".join(str(x) for x in brackets.RATIOS),
            elapsed,
        )
    )
    return lines, notes


def scene_table(recs, methods):
    lines = [
        "| scene | motion recovered, shifted: ours / AlignMTB / align_image_stack | highlight structure: %s / frame 1 / frame 2 | ball seen twice: %s | ratio estimate / true |"
        % (" / ".join(n for n in methods), " / ".join(methods)),
        "|---|---|---|---|---|",
    ]
    for scene in sorted({r["pair"].scene for r in recs}):
        sub = [r for r in recs if r["pair"].scene == scene]
        static = [r for r in sub if not r["pair"].moving]
        shifted = [r for r in static if r["pair"].shift != (0, 0)]
        moving = [r for r in sub if r["pair"].moving]
        rec = "%d / %s / %s" % (
            sum(r["motion"]["recovered"] for r in shifted),
            sum(r.get("mtb_recovered", 0) for r in shifted) if "mertens" in methods else "-",
            sum(r.get("ais_recovered", 0) for r in shifted) if "enfuse" in methods else "-",
        )
        rec += " of %d" % len(shifted)
        struct = [fmt(mean(r["methods"][n]["structure"] for r in static)) for n in methods]
        struct += [fmt(mean(r["refs"][k]["structure"] for r in static)) for k in ("frame1", "frame2")]
        ghosts = ", ".join(
            "%s %s of %d"
            % (
                PATHS[path],
                " / ".join("%d" % sum(r["ghost"][n][1] >= 2 for r in moving if r["pair"].moving == path) for n in methods),
                sum(r["pair"].moving == path for r in moving),
            )
            for path in brackets.MOVING
        )
        ratios = ", ".join(
            "%.2f/%d" % (np.mean([r["ratio"] for r in static if r["pair"].ratio == q]), q) for q in brackets.RATIOS
        )
        lines.append("| %s | %s | %s | %s | %s |" % (scene, rec, " / ".join(struct), ghosts, ratios))
    return lines


def write_csv(path, recs):
    with open(path, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(
            ["pair", "ratio_est", "motion_share", "recovered", "mtb_shift", "ais_residual", "method", "structure", "hue", "noise", "grad_mid", "grad_shadow", "ghost_vis", "ghost_count", "ms"]
        )
        for r in recs:
            p = r["pair"]
            for n in sorted(set(r["methods"]) | set(r.get("ghost", {}))):
                fig = r["methods"].get(n, {})
                ghost = r.get("ghost", {}).get(n)
                out.writerow(
                    [
                        p.label,
                        "%.4f" % r["ratio"],
                        "%.4f" % r["motion"]["share"],
                        r["motion"]["recovered"],
                        "%+d %+d" % r["mtb_shift"] if "mtb_shift" in r else "",
                        "%+.2f %+.2f" % r["ais_residual"] if r.get("ais_residual") else "",
                        n,
                        *(fmt(fig.get(k), "%.4f", "") for k in ("structure", "hue", "noise", "grad_mid", "grad_shadow")),
                        "" if ghost is None else "%.1f/%.1f" % ghost[0],
                        "" if ghost is None else ghost[1],
                        "%.1f" % (r["seconds"][n] * 1e3),
                    ]
                )


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True)
    ap.add_argument("--scenes", default=",".join(brackets.SCENES))
    ap.add_argument("--tool", default=None, help="taviro-hdr, to time it as a process and check it against the module")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--quick", action="store_true", help="one ratio, two shifts, one pair per ball path per scene")
    ap.add_argument("--motion", default="grid", choices=("grid", "robust"), help="our motion mode")
    args = ap.parse_args(argv)

    import taviro_hdr as t

    if args.quick:
        brackets.RATIOS = (3,)
        brackets.SHIFTS = ((0, 0), (6, -3))
        brackets.MOVING_SHIFTS = ((6, -3),)
    os.makedirs(args.out, exist_ok=True)
    runner = peers.Runner(t, args.tool, args.motion)
    methods = runner.methods()
    for m in runner.missing:
        print("quality: not installed, skipped: " + m, file=sys.stderr)
    forward = np.asarray(t.gamma_preset("srgb")[1], dtype=np.int64)
    recs = []
    start = time.perf_counter()
    try:
        for scene in [s for s in args.scenes.split(",") if s]:
            sb = brackets.SceneBrackets(t, scene, args.seed)
            static_outputs = {}
            shown = {}
            for pair in sb.pairs():
                rec, outs = evaluate(runner, pair, static_outputs, forward)
                recs.append(rec)
                if (pair.ratio, pair.shift) == SHEET_PAIR:
                    shown[pair.moving] = (pair, outs)
                print(
                    "quality: %-32s ours share %.2f ratio %.2f structure %s"
                    % (pair.label, rec["motion"]["share"], rec["ratio"], fmt(rec["methods"].get("ours", {}).get("structure"))),
                    file=sys.stderr,
                )
            if "" in shown:
                moving = {p: shown[p] for p in brackets.MOVING if p in shown}
                sheet.write(os.path.join(args.out, "sheet-%s.png" % scene), *shown[""], moving, NAMES)
    finally:
        runner.close()
    elapsed = time.perf_counter() - start
    lines, notes = table(recs, methods, runner.missing, elapsed, args.motion)
    text = "\n".join(lines) + "\n\n" + "\n".join(scene_table(recs, methods)) + "\n\n" + "\n".join("- " + n for n in notes) + "\n"
    with open(os.path.join(args.out, "quality.md"), "w") as f:
        f.write(text)
    write_csv(os.path.join(args.out, "pairs.csv"), recs)
    print(text)


if __name__ == "__main__":
    main()
