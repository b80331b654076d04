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


def generate(folder, args, options=()):
    return subprocess.run([TOOL, *options, folder, *args], capture_output=True, text=True)


def dims(value_info):
    return [d.dim_value if d.HasField("dim_value") else d.dim_param
            for d in value_info.type.tensor_type.shape.dim]


def signature(values):
    return [(v.type.tensor_type.elem_type, dims(v)) for v in values]


def metadata(model):
    return {p.key: p.value for p in model.metadata_props}


def expected_states(meta, n="N"):
    """The encoder's cached states as sherpa-onnx builds them from the metadata lists."""
    f = onnx.TensorProto.FLOAT
    stacks = zip(*([int(x) for x in meta[k].split(",")] for k in STACK_KEYS))
    states = []
    for layers, dim, kernel, left, qh, vh, heads in stacks:
        states += [
            (f, [left, n, qh * heads]),
            (f, [1, n, left, 3 * dim // 4]),
            (f, [left, n, vh * heads]),
            (f, [left, n, vh * heads]),
            (f, [n, dim, kernel // 2]),
            (f, [n, dim, kernel // 2]),
        ] * layers
    return states + [(f, [n, 128, 3, 19]), (onnx.TensorProto.INT64, [n])]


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


# The released model's files as its export tools write them.
RELEASE_ENCODER_METADATA = {
    "model_type": "zipformer2",
    "version": "1",
    "model_author": "k2-fsa",
    "comment": "streaming zipformer2",
    "decode_chunk_len": "32",
    "T": "45",
    "num_encoder_layers": "2,2,4,5,4,2",
    "encoder_dims": "192,384,768,1024,768,384",
    "cnn_module_kernels": "31,31,15,15,15,31",
    "left_context_len": "128,64,32,16,32,64",
    "query_head_dims": "32,32,32,32,32,32",
    "value_head_dims": "12,12,12,12,12,12",
    "num_heads": "4,4,4,8,4,4",
}
STATE_NAMES = [f"{kind}_{layer}" for layer in range(19) for kind in (
    "cached_key", "cached_nonlin_attn", "cached_val1", "cached_val2", "cached_conv1", "cached_conv2")
] + ["embed_states", "processed_lens"]
QUANTISED_OPS = {"DynamicQuantizeLinear", "MatMulInteger"}


class ReleaseInterface(unittest.TestCase):
    # interface, 8-bit encoder, batch axis, line end of tokens.txt
    CASES = [
        ("release", True, "N", b"\n"),
        ("release-float-encoder", False, "N", b"\n"),
        ("release-batch-1", True, 1, b"\n"),
        ("release-crlf-tokens", True, "N", b"\r\n"),
    ]
    WORDS = ["xin", "chào", "các", "bạn", "xin"]

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.folders = {}
        for interface, *_ in cls.CASES:
            folder = os.path.join(cls.tmp.name, interface)
            result = generate(folder, cls.WORDS, ["--interface", interface])
            assert result.returncode == 0, result.stderr
            cls.folders[interface] = folder

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def load(self, interface, name):
        m = onnx.load(os.path.join(self.folders[interface], name))
        onnx.checker.check_model(m)
        return m

    def test_file_names(self):
        for interface, *_ in self.CASES:
            with self.subTest(interface):
                self.assertEqual(sorted(os.listdir(self.folders[interface])),
                                 sorted([ENCODER, DECODER, JOINER, "tokens.txt"]))

    def test_encoder(self):
        for interface, quantised, n, _ in self.CASES:
            with self.subTest(interface):
                m = self.load(interface, ENCODER)
                self.assertEqual(metadata(m), RELEASE_ENCODER_METADATA)
                g = m.graph
                self.assertEqual(len(g.input), 117)
                self.assertEqual(len(g.output), 117)
                self.assertEqual([v.name for v in g.input], ["x"] + STATE_NAMES)
                self.assertEqual([v.name for v in g.output],
                                 ["encoder_out"] + ["new_" + name for name in STATE_NAMES])
                f = onnx.TensorProto.FLOAT
                states = expected_states(RELEASE_ENCODER_METADATA, n)
                self.assertEqual(signature(g.input), [(f, [n, 45, 80])] + states)
                self.assertEqual(signature(g.output), [(f, [n, 16, 512])] + states)
                ops = {node.op_type for node in g.node}
                if quantised:
                    self.assertLessEqual(QUANTISED_OPS, ops)
                    self.assertNotIn("MatMul", ops)
                    self.assertIn(("com.microsoft", 1), [(o.domain, o.version) for o in m.opset_import])
                else:
                    self.assertIn("MatMul", ops)
                    self.assertFalse(QUANTISED_OPS & ops)

    def test_decoder_and_joiner(self):
        f, i64 = onnx.TensorProto.FLOAT, onnx.TensorProto.INT64
        for interface, _, n, _ in self.CASES:
            with self.subTest(interface):
                d = self.load(interface, DECODER)
                self.assertEqual(metadata(d), {"context_size": "2", "vocab_size": "16000"})
                self.assertEqual([v.name for v in d.graph.input], ["y"])
                self.assertEqual([v.name for v in d.graph.output], ["decoder_out"])
                self.assertEqual(signature(d.graph.input), [(i64, [n, 2])])
                self.assertEqual(signature(d.graph.output), [(f, [n, 512])])
                self.assertFalse(QUANTISED_OPS & {node.op_type for node in d.graph.node})
                j = self.load(interface, JOINER)
                self.assertEqual(metadata(j), {"joiner_dim": "512"})
                self.assertEqual([v.name for v in j.graph.input], ["encoder_out", "decoder_out"])
                self.assertEqual([v.name for v in j.graph.output], ["logit"])
                self.assertEqual(signature(j.graph.input), [(f, [n, 512]), (f, [n, 512])])
                self.assertEqual(signature(j.graph.output), [(f, [n, 16000])])

    def test_tokens(self):
        for interface, _, _, line_end in self.CASES:
            with self.subTest(interface), \
                    open(os.path.join(self.folders[interface], "tokens.txt"), "rb") as file:
                data = file.read()
                self.assertTrue(data.endswith(line_end))
                lines = data.decode("utf-8").split(line_end.decode())[:-1]
                self.assertEqual(len(lines), 16002)
                self.assertFalse(any("\r" in line or "\n" in line for line in lines))
                pairs = [line.split(" ") for line in lines]
                self.assertTrue(all(len(p) == 2 for p in pairs), "one space between piece and id")
                self.assertEqual([int(i) for _, i in pairs], list(range(16002)))
                pieces = [p for p, _ in pairs]
                self.assertEqual(pieces[:2], ["<blk>", "<sos/eos>"])
                self.assertEqual(pieces[-2:], ["#0", "#1"])
                self.assertIn("<unk>", pieces)
                self.assertIn("<vi>", pieces[2:pieces.index("<unk>")])
                self.assertEqual(len(set(pieces)), len(pieces), "each piece once")
                for word in self.WORDS:
                    self.assertIn("\u2581" + word, pieces)
                self.assertGreater(sum(p.startswith("\u2581") for p in pieces), 8000)

    def test_same_words_give_identical_files(self):
        with tempfile.TemporaryDirectory() as other:
            self.assertEqual(generate(other, self.WORDS, ["--interface", "release"]).returncode, 0)
            for name in (ENCODER, DECODER, JOINER, "tokens.txt"):
                with open(os.path.join(self.folders["release"], name), "rb") as a, \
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
            ("no such interface", ["--interface", "tiny", "FOLDER", "a"], 2),
            ("more different words than tokens.txt holds pieces",
             ["--interface", "release", "FOLDER", *(f"w{i}" for i in range(15990))], 2),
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
