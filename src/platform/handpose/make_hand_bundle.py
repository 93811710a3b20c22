#!/usr/bin/env python3
"""Builds the hand landmarker's model bundle (a .task file) from the models
that the MediaPipe Hands package ships.

    make_hand_bundle.py HANDS_PACKAGE_DIR OUT.task

A bundle is a zip archive holding hand_detector.tflite and
hand_landmarks_detector.tflite. The package's palm detection model lies
inside hands_solution_packed_assets.data (its loader script says where); its
landmark model is a file of its own. MediaPipe Tasks asks a float image model
how to normalise its input, in the model's metadata, which these models lack:
both take RGB in [0, 1], so each gets metadata that says so.
"""
import json
import re
import struct
import sys
import zipfile

PALM_MODEL = 'palm_detection_lite.tflite'
LANDMARK_MODEL = 'hand_landmark_lite.tflite'


class Writer:
    """Writes a FlatBuffer front to back: every offset points forward, to an
    object written later, and is filled in by finish()."""

    def __init__(self):
        self.buf = bytearray()
        self.labels = {}
        self.fixups = []  # (position, label or ('at', position in the following buffer))

    def align(self, n, extra=0):
        while (len(self.buf) + extra) % n:
            self.buf.append(0)

    def u32(self, value):
        self.buf += struct.pack('<I', value)

    def offset(self, target):
        self.fixups.append((len(self.buf), target))
        self.u32(0)

    def table(self, label, fields):
        """One entry per field id: None when absent, else ('u8', value),
        ('u32', value) or ('offset', target)."""
        widths = {'u8': 1, 'u32': 4, 'offset': 4}
        while fields and fields[-1] is None:
            fields = fields[:-1]
        # After the vtable offset, the fields widest first.
        layout, size = [], 4
        for width in (4, 1):
            for i, field in enumerate(fields):
                if field is not None and widths[field[0]] == width:
                    size = (size + width - 1) // width * width
                    layout.append((i, size, field))
                    size += width
        size = (size + 3) // 4 * 4
        voffsets = [0] * len(fields)
        for i, at, _ in layout:
            voffsets[i] = at
        self.align(2)
        vtable = len(self.buf)
        self.buf += struct.pack('<HH', 4 + 2 * len(fields), size)
        self.buf += struct.pack('<%dH' % len(voffsets), *voffsets)
        self.align(4)
        start = len(self.buf)
        self.labels[label] = start
        self.buf += struct.pack('<i', start - vtable) + bytes(size - 4)
        for _, at, (kind, value) in layout:
            if kind == 'u8':
                self.buf[start + at] = value
            elif kind == 'u32':
                struct.pack_into('<I', self.buf, start + at, value)
            else:
                self.fixups.append((start + at, value))

    def offsets(self, label, targets):
        self.align(4)
        self.labels[label] = len(self.buf)
        self.u32(len(targets))
        for target in targets:
            self.offset(target)

    def floats(self, label, values):
        self.align(4)
        self.labels[label] = len(self.buf)
        self.u32(len(values))
        self.buf += struct.pack('<%df' % len(values), *values)

    def string(self, label, text):
        self.align(4)
        self.labels[label] = len(self.buf)
        data = text.encode()
        self.u32(len(data))
        self.buf += data + b'\0'

    def data(self, label, data, alignment):
        self.align(alignment, 4)
        self.labels[label] = len(self.buf)
        self.u32(len(data))
        self.buf += data

    def finish(self, following=0):
        """The buffer; ('at', n) targets are at n in a buffer that follows
        this one at `following`."""
        for where, target in self.fixups:
            to = following + target[1] if isinstance(target, tuple) else self.labels[target]
            assert to > where, 'a FlatBuffer offset points forward'
            struct.pack_into('<I', self.buf, where, to - where)
        return bytes(self.buf)


def normalisation_metadata(mean, std):
    """A ModelMetadata buffer ("M001"): one input, an RGB image, normalised
    as (x - mean) / std."""
    w = Writer()
    w.offset('model')
    w.buf += b'M001'
    # ModelMetadata.subgraph_metadata (3).
    w.table('model', [None, None, None, ('offset', 'subgraphs')])
    w.offsets('subgraphs', ['subgraph'])
    # SubGraphMetadata.input_tensor_metadata (2).
    w.table('subgraph', [None, None, ('offset', 'inputs')])
    w.offsets('inputs', ['input'])
    # TensorMetadata.content (3) and process_units (4).
    w.table('input', [None, None, None, ('offset', 'content'), ('offset', 'units')])
    # Content.content_properties: ImageProperties (2), colour space RGB (1).
    w.table('content', [('u8', 2), ('offset', 'image')])
    w.table('image', [('u8', 1)])
    w.offsets('units', ['unit'])
    # ProcessUnit.options: NormalizationOptions (1), with its mean and std.
    w.table('unit', [('u8', 1), ('offset', 'normalisation')])
    w.table('normalisation', [('offset', 'mean'), ('offset', 'std')])
    w.floats('mean', [mean])
    w.floats('std', [std])
    return w.finish()


def table_fields(data, table):
    vtable = table - struct.unpack_from('<i', data, table)[0]
    size = struct.unpack_from('<H', data, vtable)[0]
    fields = {}
    for i in range((size - 4) // 2):
        at = struct.unpack_from('<H', data, vtable + 4 + 2 * i)[0]
        if at:
            fields[i] = table + at
    return fields


def follow(data, where):
    return where + struct.unpack_from('<I', data, where)[0]


def offset_vector(data, where):
    vector = follow(data, where)
    count = struct.unpack_from('<I', data, vector)[0]
    return [follow(data, vector + 4 + 4 * i) for i in range(count)]


def with_metadata(model, metadata):
    """The TFLite model with a TFLITE_METADATA entry holding `metadata`. The
    old model follows a new root table unchanged, at a 64-byte boundary so
    that its own alignment holds."""
    if model[4:8] != b'TFL3':
        raise SystemExit('not a TFLite model')
    # Model: version 0, operator_codes 1, subgraphs 2, description 3,
    # buffers 4, metadata_buffer 5, metadata 6, signature_defs 7.
    fields = table_fields(model, follow(model, 0))
    buffers = offset_vector(model, fields[4]) if 4 in fields else []
    entries = offset_vector(model, fields[6]) if 6 in fields else []
    for entry in entries:
        name = table_fields(model, entry).get(0)
        if name is not None:
            text = follow(model, name)
            if model[text + 4:text + 4 + struct.unpack_from('<I', model, text)[0]] == b'TFLITE_METADATA':
                raise SystemExit('the model has metadata already')

    w = Writer()
    w.offset('root')
    w.buf += b'TFL3'
    root = []
    for i in range(8):
        if i == 0 and i in fields:
            root.append(('u32', struct.unpack_from('<I', model, fields[0])[0]))
        elif i == 4:
            root.append(('offset', 'buffers'))
        elif i == 6:
            root.append(('offset', 'metadata'))
        elif i in fields:
            root.append(('offset', ('at', follow(model, fields[i]))))
        else:
            root.append(None)
    w.table('root', root)
    w.offsets('buffers', [('at', b) for b in buffers] + ['buffer'])
    w.offsets('metadata', [('at', e) for e in entries] + ['entry'])
    # Metadata: name, buffer index.
    w.table('entry', [('offset', 'name'), ('u32', len(buffers))])
    w.string('name', 'TFLITE_METADATA')
    # Buffer.data, 16-byte aligned as the schema asks.
    w.table('buffer', [('offset', 'data')])
    w.data('data', metadata, 16)
    w.align(64)
    return w.finish(len(w.buf)) + model


def palm_model(package):
    """The palm detection model, from the package's packed assets."""
    with open(package + '/hands_solution_packed_assets_loader.js', encoding='utf-8') as f:
        loader = f.read()
    listing = re.search(r'loadPackage\((\{.*?\})\);', loader, re.S)
    if not listing:
        raise SystemExit('the packed assets loader lists no files')
    with open(package + '/hands_solution_packed_assets.data', 'rb') as f:
        packed = f.read()
    for entry in json.loads(listing.group(1))['files']:
        if entry['filename'].endswith('/' + PALM_MODEL):
            return packed[entry['start']:entry['end']]
    raise SystemExit(PALM_MODEL + ' is not among the packed assets')


def main():
    if len(sys.argv) != 3:
        raise SystemExit('usage: make_hand_bundle.py HANDS_PACKAGE_DIR OUT.task')
    package, out = sys.argv[1:]
    with open(package + '/' + LANDMARK_MODEL, 'rb') as f:
        landmark = f.read()
    metadata = normalisation_metadata(0.0, 255.0)
    # Stored, not deflated, each model at a 64-byte boundary (padded in its
    # header's extra field): MediaPipe reads the models in place, and TFLite
    # copies the weights of a model that is not aligned.
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as bundle:
        for name, model in (('hand_detector.tflite', palm_model(package)),
                            ('hand_landmarks_detector.tflite', landmark)):
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            header = bundle.fp.tell() + 30 + len(name.encode()) + 4
            padding = -header % 64
            info.extra = struct.pack('<HH', 0xD935, padding) + bytes(padding)
            bundle.writestr(info, with_metadata(model, metadata))


if __name__ == '__main__':
    main()
