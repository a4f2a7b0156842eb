#!/usr/bin/python3
"""The quality table: every picture of the list (from Debian packages, read
where they are installed) reduced to 256 colours by both Morvelta engines,
libimagequant at speeds 3 and 10 with and without dither, Leptonica, Pillow
(MEDIANCUT, FASTOCTREE, LIBIMAGEQUANT) and ImageMagick, in one run.

    bench/quality.py BUILD_DIR [--runs N] [--threads N] [--only NAME,...]
    bench/quality.py BUILD_DIR --mosaic [--runs N]

--mosaic times the refining engine on one 12-megapixel photo (a 4 x 3
mosaic of the listed photos, each resized to 1000 x 1000) with 1 and 8
threads, with and without diffusion, and checks that the bytes are the same.

Per picture and method: PSNR (dB, over RGB; over premultiplied RGBA for the
pictures whose alpha is kept), SSIM (skimage.metrics.structural_similarity,
channel_axis=2, data_range=255), the PNG bytes of the result (written by
Pillow at its default level, the same writer for every method) and the
in-process time in ms (median of the runs; ImageMagick runs as a command and
has no in-process time). Then the summary against the targets. Needs
python3-skimage, python3-pil, opencv-doc, emscripten (for its screenshot),
imagemagick; writes only into a temporary folder.
"""
import io, math, os, subprocess, sys, tempfile, time, argparse, statistics
import numpy as np
from PIL import Image, features
from skimage.metrics import structural_similarity

SK = '/usr/lib/python3/dist-packages/skimage/data/'
CV = '/usr/share/doc/opencv-doc/examples/data/'
PHOTOS = [SK + n for n in ('astronaut.png', 'coffee.png', 'chelsea.png', 'rocket.jpg', 'motorcycle_left.png',
                           'hubble_deep_field.jpg')] + \
         [CV + n for n in ('baboon.jpg', 'fruits.jpg', 'messi5.jpg', 'home.jpg', 'building.jpg', 'butterfly.jpg',
                           'orange.jpg', 'squirrel_cls.jpg', 'board.jpg', 'graf1.png', 'starry_night.jpg',
                           'rubberwhale1.png', 'apple.jpg')]
GRAPHICS = ['/usr/share/emscripten/tests/screenshot.png', CV + 'HappyFish.jpg', CV + 'ml.png', CV + 'opencv-logo.png',
            SK + 'logo.png', SK + 'color.png']
ALPHA = [CV + 'opencv-logo.png', SK + 'logo.png', 'circle:' + SK + 'astronaut.png']


def name_of(path):
    if path.startswith('circle:'):
        return os.path.splitext(os.path.basename(path[7:]))[0] + '-circle'
    return os.path.splitext(os.path.basename(path))[0]


def load(path, alpha):
    """The picture as an RGB or RGBA array; without alpha flattened onto white."""
    if path.startswith('circle:'):
        im = Image.open(path[7:]).convert('RGB')
        w, h = im.size
        y, x = np.mgrid[0:h, 0:w]
        r = np.hypot(x - w / 2, y - h / 2) / (min(w, h) / 2)
        a = np.clip((1.0 - r) / 0.15, 0, 1) * 255  # a soft edge over the outer 15% of the radius
        arr = np.dstack([np.asarray(im), a.round().astype(np.uint8)])
        return arr
    im = Image.open(path)
    im = im.convert('RGBA')
    arr = np.asarray(im)
    if alpha:
        return arr
    a = arr[:, :, 3:4].astype(np.float64) / 255
    rgb = arr[:, :, :3] * a + 255 * (1 - a)
    return rgb.round().astype(np.uint8)


def premultiplied(arr):
    if arr.shape[2] == 3:
        return arr.astype(np.float64)
    a = arr[:, :, 3:4].astype(np.float64) / 255
    return np.dstack([arr[:, :, :3] * a, arr[:, :, 3:4]]).astype(np.float64)


def psnr(a, b):
    mse = np.mean((premultiplied(a) - premultiplied(b)) ** 2)
    return float('inf') if mse == 0 else 10 * math.log10(255 * 255 / mse)


def ssim(a, b):
    return structural_similarity(premultiplied(a), premultiplied(b), channel_axis=2, data_range=255)


def png_bytes(indices, palette, count, shape, alpha):
    im = Image.frombytes('P', (shape[1], shape[0]), indices.tobytes())
    im.putpalette(palette[:count, :3].flatten().tolist())
    if alpha:
        trns = palette[:count, 3]
        last = max([i for i in range(count) if trns[i] < 255], default=-1)
        if last >= 0:
            im.info['transparency'] = bytes(trns[:last + 1].tolist())
    buf = io.BytesIO()
    im.save(buf, 'PNG', transparency=im.info.get('transparency')) if 'transparency' in im.info else im.save(buf, 'PNG')
    return len(buf.getvalue())


def pillow(arr, method, runs):
    im = Image.fromarray(arr)
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        q = im.quantize(256, method=method, dither=Image.Dither.NONE)
        times.append((time.perf_counter() - t) * 1000)
    pal = np.array(q.getpalette()[:768], dtype=np.uint8).reshape(-1, 3)
    count = len(pal)
    pal4 = np.zeros((256, 4), np.uint8)
    pal4[:count, :3] = pal
    pal4[:, 3] = 255
    if arr.shape[2] == 4 and 'transparency' in q.info:
        t = q.info['transparency']
        if isinstance(t, bytes):
            pal4[:len(t), 3] = np.frombuffer(t, np.uint8)
        else:
            pal4[t, 3] = 0
    idx = np.asarray(q)
    return idx, pal4, count, statistics.median(times)


def magick(path_png, work, alpha):
    out = os.path.join(work, 'im.png')
    subprocess.run(['convert', path_png, '-dither', 'None', '-colors', '256', 'PNG8:' + out], check=True)
    im = Image.open(out)
    size = os.path.getsize(out)
    arr = np.asarray(im.convert('RGBA' if alpha else 'RGB'))
    return arr, size


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('--runs', type=int, default=5)
    ap.add_argument('--threads', type=int, default=1)
    ap.add_argument('--only', default='')
    ap.add_argument('--mosaic', action='store_true')
    args = ap.parse_args()
    peers = os.path.join(args.build, 'bench', 'morvelta-refine-peers')
    if args.mosaic:
        mosaic(peers, args.runs)
        return
    liq_in_pillow = features.check('libimagequant')
    rows = []
    sets = [('photo', p, False) for p in PHOTOS] + [('graphic', p, False) for p in GRAPHICS] + \
           [('alpha', p, True) for p in ALPHA]
    only = set(args.only.split(',')) if args.only else None
    env = dict(os.environ, OMP_NUM_THREADS='1')
    with tempfile.TemporaryDirectory() as work:
        for kind, path, alpha in sets:
            name = name_of(path) + ('-alpha' if alpha and not path.startswith('circle:') else '')
            if only and name not in only:
                continue
            if not os.path.exists(path.replace('circle:', '')):
                print(f'quality: {path} is not installed; left out', file=sys.stderr)
                continue
            arr = load(path, alpha)
            h, w, c = arr.shape
            raw = os.path.join(work, 'in.raw')
            arr.tofile(raw)
            outdir = os.path.join(work, 'out')
            os.makedirs(outdir, exist_ok=True)
            res = subprocess.run([peers, raw, str(w), str(h), str(c), outdir, str(args.runs), str(args.threads)],
                                 capture_output=True, text=True, env=env, check=True)
            results = {}
            for line in res.stdout.split('\n'):
                if not line.strip():
                    continue
                method, ms = line.split()
                data = np.fromfile(os.path.join(outdir, method + '.raw'), np.uint8)
                count = int(data[0]) | int(data[1]) << 8
                pal = data[4:1028].reshape(256, 4)
                idx = data[1028:].reshape(h, w)
                results[method] = (idx, pal, count, float(ms))
            if not alpha:
                results['pillow-mediancut'] = pillow(arr, Image.Quantize.MEDIANCUT, args.runs)
                results['pillow-fastoctree'] = pillow(arr, Image.Quantize.FASTOCTREE, args.runs)
                if liq_in_pillow:
                    results['pillow-libimagequant'] = pillow(arr, Image.Quantize.LIBIMAGEQUANT, args.runs)
            for method, (idx, pal, count, ms) in results.items():
                out = pal[idx][:, :, :c] if c == 4 else pal[idx][:, :, :3]
                rows.append(dict(kind=kind, picture=name, size=f'{w}x{h}', method=method, psnr=psnr(arr, out),
                                 ssim=ssim(arr, out), png=png_bytes(idx, pal, max(count, 1), arr.shape, c == 4),
                                 ms=ms, count=count))
            src_png = os.path.join(work, 'in.png')
            Image.fromarray(arr).save(src_png)
            out, size = magick(src_png, work, c == 4)
            rows.append(dict(kind=kind, picture=name, size=f'{w}x{h}', method='imagemagick', psnr=psnr(arr, out),
                             ssim=ssim(arr, out), png=size, ms=float('nan'), count=0))
            print(f'quality: {name} done', file=sys.stderr)
    report(rows)


def mosaic(peers, runs):
    tiles = [np.asarray(Image.fromarray(load(p, False)).resize((1000, 1000), Image.BICUBIC)) for p in PHOTOS[:12]]
    arr = np.vstack([np.hstack(tiles[r * 4:(r + 1) * 4]) for r in range(3)])
    with tempfile.TemporaryDirectory() as work:
        raw = os.path.join(work, 'in.raw')
        arr.tofile(raw)
        outputs = {}
        print('| method | threads | time ms |')
        print('|---|---:|---:|')
        for method in ('refine', 'refine-diffuse'):
            for threads in (1, 8):
                out = os.path.join(work, str(threads))
                os.makedirs(out, exist_ok=True)
                res = subprocess.run([peers, raw, '4000', '3000', '3', out, str(runs), str(threads)],
                                     capture_output=True, text=True, check=True,
                                     env=dict(os.environ, MORVELTA_BENCH_ONLY=method, OMP_NUM_THREADS='1'))
                print(f'| {method} | {threads} | {float(res.stdout.split()[1]):.1f} |')
                with open(os.path.join(out, method + '.raw'), 'rb') as f:
                    outputs[(method, threads)] = f.read()
            same = outputs[(method, 1)] == outputs[(method, 8)]
            print(f'| {method}: the same bytes with 1 and 8 threads | {"yes" if same else "NO"} | |')


def report(rows):
    methods = []
    for r in rows:
        if r['method'] not in methods:
            methods.append(r['method'])
    pictures = []
    for r in rows:
        if (r['kind'], r['picture']) not in pictures:
            pictures.append((r['kind'], r['picture']))
    get = {(r['picture'], r['method']): r for r in rows}
    def fmt(v):
        return 'exact' if v == float('inf') else f'{v:.2f}'
    for field, title in (('psnr', 'PSNR dB'), ('ssim', 'SSIM'), ('png', 'PNG bytes'), ('ms', 'time ms')):
        print(f'\n### {title}\n')
        print('| picture | ' + ' | '.join(methods) + ' |')
        print('|---|' + '---:|' * len(methods))
        for kind, pic in pictures:
            cells = []
            for m in methods:
                r = get.get((pic, m))
                if not r:
                    cells.append('-')
                elif field == 'psnr':
                    cells.append(fmt(r['psnr']))
                elif field == 'ssim':
                    cells.append(f"{r['ssim']:.4f}")
                elif field == 'png':
                    cells.append(str(r['png']))
                else:
                    cells.append('-' if math.isnan(r['ms']) else f"{r['ms']:.2f}")
            print(f'| {pic} ({kind}) | ' + ' | '.join(cells) + ' |')
    # The targets.
    photos = [p for k, p in pictures if k == 'photo']
    def val(p, m, f='psnr'):
        return get[(p, m)][f] if (p, m) in get else None
    print('\n### Targets\n')
    if photos and (photos[0], 'liq3') in get:
        within = sum(1 for p in photos if val(p, 'refine') >= val(p, 'liq3') - 0.25)
        above10 = sum(1 for p in photos if val(p, 'refine') >= val(p, 'liq10'))
        gaps = sorted(val(p, 'refine') - val(p, 'liq3') for p in photos)
        print(f'- no dither: within 0.25 dB of liq speed 3 on {within} of {len(photos)} photos '
              f'(refine - liq3: min {gaps[0]:.2f}, median {statistics.median(gaps):.2f} dB); '
              f'at or above speed 10 on {above10} of {len(photos)} '
              f'(worst refine - liq10: {min(val(p, "refine") - val(p, "liq10") for p in photos):.2f} dB)')
        ratio = math.exp(statistics.mean(math.log(val(p, 'refine', 'ms') / val(p, 'liq3', 'ms')) for p in photos))
        print(f'- time: refine / liq speed 3, geometric mean over the photos: {ratio:.3f}')
        d10 = sum(1 for p in photos if val(p, 'refine-diffuse') >= val(p, 'liq10-dither')
                  and val(p, 'refine-diffuse', 'ssim') >= val(p, 'liq10-dither', 'ssim'))
        med = statistics.median(val(p, 'refine-diffuse') for p in photos)
        med3 = statistics.median(val(p, 'liq3-dither') for p in photos)
        print(f'- diffusion: PSNR and SSIM at or above liq speed 10 with dither on {d10} of {len(photos)} photos; '
              f'median PSNR {med:.2f} dB against speed 3 with dither {med3:.2f} dB ({med - med3:+.2f})')
        for m in methods:
            ps = [val(p, m) for p in photos if val(p, m) is not None]
            ss = [val(p, m, 'ssim') for p in photos if val(p, m) is not None]
            if ps:
                print(f'  - {m}: photos median PSNR {statistics.median(ps):.2f} dB, mean SSIM {statistics.mean(ss):.4f}')
    graphics = [p for k, p in pictures if k == 'graphic']
    for p in graphics:
        if (p, 'liq3') in get:
            print(f'- graphic {p}: refine {fmt(val(p, "refine"))} dB, liq3 {fmt(val(p, "liq3"))} dB')
    for p in [p for k, p in pictures if k == 'alpha']:
        if (p, 'liq3') in get:
            print(f'- alpha {p}: refine {fmt(val(p, "refine"))} dB, liq3 {fmt(val(p, "liq3"))} dB (premultiplied RGBA)')


if __name__ == '__main__':
    main()
