#!/usr/bin/python3
"""Checks that tools/make-test-model writes the model shape that sherpa-onnx expects."""

import os
import subprocess
import tempfile
import unittest

import onnx

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "make-test-model")
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "asr", "model_files.txt"),
          encoding="utf-8") as names:
    ENCODER, DECODER, JOINER, TOKENS = names.read().split()
STACK_KEYS = ["num_encoder_layers", "encoder_dims", "cnn_module_kernels", "left_context_len",
              "query_head_dims", "value_head_dims", "num_heads"]


def generate(folder, args):
    return subprocess.run([TOOL, folder, *args], capture_output=True, text=True)


def dims(value_info):
    return [d.dim_value if d.HasField("dim_value") else d.dim_param
            for d in value_info.type.tensor_type.shape.dim]


def signature(values):
    return [(v.type.tensor_type.elem_type, dims(v)) for v in values]


def metadata(model):
    return {p.key: p.value for p in model.metadata_props}


def expected_states(meta):
    """The encoder's cached states as sherpa-onnx builds them from the metadata lists."""
    f = onnx.TensorProto.FLOAT
    stacks = zip(*([int(x) for x in meta[k].split(",")] for k in STACK_KEYS))
    states = []
    for layers, dim, kernel, left, qh, vh, heads in stacks:
        states += [
            (f, [left, "N", qh * heads]),
            (f, [1, "N", left, 3 * dim // 4]),
            (f, [left, "N", vh * heads]),
            (f, [left, "N", vh * heads]),
            (f, ["N", dim, kernel // 2]),
            (f, ["N", dim, kernel // 2]),
        ] * layers
    return states + [(f, ["N", 128, 3, 19]), (onnx.TensorProto.INT64, ["N"])]


class ModelFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.folder = os.path.join(cls.tmp.name, "model")
        result = generate(cls.folder, ["xin", "chào", "xin"])
        assert result.returncode == 0, result.stderr
        cls.models = {}
        for name in (ENCODER, DECODER, JOINER):
            cls.models[name] = onnx.load(os.path.join(cls.folder, name))
            onnx.checker.check_model(cls.models[name])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_versions(self):
        for name, m in self.models.items():
            with self.subTest(name):
                self.assertEqual(m.ir_version, 8)
                self.assertEqual([(o.domain, o.version) for o in m.opset_import], [("", 13)])

    def test_encoder_metadata(self):
        meta = metadata(self.models[ENCODER])
        self.assertEqual(meta["model_type"], "zipformer2")
        self.assertEqual(meta["T"], "45")
        self.assertEqual(meta["decode_chunk_len"], "32")
        lengths = {k: len(meta[k].split(",")) for k in STACK_KEYS}
        self.assertEqual(len(set(lengths.values())), 1, f"per-stack lists differ in length: {lengths}")

    def test_encoder_inputs_and_outputs_follow_the_state_order(self):
        g = self.models[ENCODER].graph
        states = expected_states(metadata(self.models[ENCODER]))
        f = onnx.TensorProto.FLOAT
        self.assertEqual(g.input[0].name, "x")
        self.assertEqual(signature(g.input), [(f, ["N", 45, 80])] + states)
        self.assertEqual(g.output[0].name, "encoder_out")
        out = signature(g.output)
        self.assertEqual(out[0][1][:2], ["N", 32 // 4])
        self.assertEqual(out[1:], states)

    def test_decoder_and_joiner(self):
        meta = metadata(self.models[DECODER])
        self.assertEqual(meta["vocab_size"], "4")
        context = int(meta["context_size"])
        d = self.models[DECODER].graph
        self.assertEqual(signature(d.input), [(onnx.TensorProto.INT64, ["N", context])])
        self.assertEqual(len(d.output), 1)
        j = self.models[JOINER].graph
        self.assertEqual(len(j.input), 2)
        self.assertEqual(signature(j.output), [(onnx.TensorProto.FLOAT, ["N", 4])])

    def test_same_words_give_identical_files(self):
        with tempfile.TemporaryDirectory() as other:
            self.assertEqual(generate(other, ["xin", "chào", "xin"]).returncode, 0)
            for name in (ENCODER, DECODER, JOINER, TOKENS):
                with open(os.path.join(self.folder, name), "rb") as a, \
                        open(os.path.join(other, name), "rb") as b:
                    self.assertEqual(a.read(), b.read(), name)


class Tokens(unittest.TestCase):
    CASES = [
        # label, arguments, tokens.txt
        ("words as arguments", ["xin", "chào"], "<blk> 0\n▁xin 1\n▁chào 2\n"),
        ("repeated words keep their places", ["a", "b", "a"], "<blk> 0\n▁a 1\n▁b 2\n▁a 3\n"),
        ("argument holding white space", ["hôm nay"], "<blk> 0\n▁hôm 1\n▁nay 2\n"),
    ]

    def test_token_table(self):
        for label, args, want in self.CASES:
            with self.subTest(label), tempfile.TemporaryDirectory() as folder:
                result = generate(folder, args)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(os.path.join(folder, TOKENS), encoding="utf-8") as f:
                    self.assertEqual(f.read(), want)
                vocab = metadata(onnx.load(os.path.join(folder, DECODER)))["vocab_size"]
                self.assertEqual(int(vocab), want.count("\n"))

    def test_refusals(self):
        # label, arguments (FOLDER: a fresh path, FILE: a plain file), exit status
        cases = [
            ("no words", ["FOLDER"], 2),
            ("only white space for words", ["FOLDER", " "], 2),
            ("no folder", [], 2),
            ("folder is a plain file", ["FILE", "a"], 1),
            ("folder inside a plain file", ["FILE/model", "a"], 1),
        ]
        for label, argv, status in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                folder, plain = os.path.join(tmp, "model"), os.path.join(tmp, "plain")
                open(plain, "w").close()
                args = [a.replace("FOLDER", folder).replace("FILE", plain) for a in argv]
                result = subprocess.run([TOOL, *args], capture_output=True, text=True)
                self.assertEqual(result.returncode, status)
                self.assertRegex(result.stderr, r"^(usage|make-test-model): [^\n]*\n$")
                self.assertFalse(os.path.exists(folder))

if __name__ == "__main__":
    unittest.main()
