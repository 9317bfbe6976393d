#!/usr/bin/env python3
"""Independent float64 reference of the Whisper forward pass, used only by the tests.

Reads the checkpoint straight from model.safetensors and recomputes everything from scratch
(no key-value cache: each step's logits come from the whole token sequence).

  reference.py audio <wav> <count> <out.f32>           first <count> samples, zero-padded
  reference.py mel <audio.f32> <mel_bins> <out.f32>    [mel_bins, frames]
  reference.py encoder <checkpoint> <mel.f32> <out.f32>            -> [frames, width]
  reference.py decoder <checkpoint> <encoder.f32> <tokens> <logits.f32> <alignment.f32>
      tokens: comma-separated; writes the logits after every prefix [steps, vocab] and the
      alignment-head cross-attention of every step [steps, frames].
"""
import json
import math
import struct
import sys
import wave

import numpy as np

N_FFT = 400
HOP = 160
SAMPLE_RATE = 16000


def read_f32(path):
    return np.fromfile(path, dtype="<f4").astype(np.float64)


def write_f32(path, array):
    np.asarray(array, dtype="<f4").tofile(path)


def load_checkpoint(folder):
    with open(f"{folder}/config.json") as f:
        config = json.load(f)
    heads = []
    try:
        with open(f"{folder}/generation_config.json") as f:
            heads = json.load(f).get("alignment_heads", [])
    except FileNotFoundError:
        pass
    with open(f"{folder}/model.safetensors", "rb") as f:
        blob = f.read()
    (length,) = struct.unpack("<Q", blob[:8])
    header = json.loads(blob[8:8 + length])
    data = blob[8 + length:]
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        dtype = {"F32": "<f4", "F16": "<f2"}[entry["dtype"]]
        array = np.frombuffer(data[begin:end], dtype=dtype).astype(np.float64)
        prefix = "model." if name.startswith("model.") else ""
        tensors[name[len(prefix):]] = array.reshape(entry["shape"])
    return config, heads, tensors


def slaney_mel_filters(n_mels):
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = math.log(6.4) / 27.0

    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-12) / min_log_hz) / logstep, f / f_sp)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), f_sp * m)

    fft_freqs = np.linspace(0, SAMPLE_RATE / 2, N_FFT // 2 + 1)
    mel_points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), n_mels + 2))
    fdiff = np.diff(mel_points)
    ramps = mel_points[:, None] - fft_freqs[None, :]
    weights = np.zeros((n_mels, len(fft_freqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_points[2:n_mels + 2] - mel_points[:n_mels]))[:, None]
    return weights


def log_mel(audio, n_mels):
    padded = np.pad(audio, N_FFT // 2, mode="reflect")
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)
    frames = 1 + (len(padded) - N_FFT) // HOP
    index = np.arange(N_FFT)[None, :] + HOP * np.arange(frames)[:, None]
    spectrum = np.fft.rfft(padded[index] * window, axis=1)
    power = np.abs(spectrum[:-1]) ** 2  # drop the last frame
    mel = slaney_mel_filters(n_mels) @ power.T
    log_mel = np.log10(np.maximum(mel, 1e-10))
    log_mel = np.maximum(log_mel, log_mel.max() - 8.0)
    return (log_mel + 4.0) / 4.0


def gelu(x):
    erf = np.vectorize(math.erf)
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))


def layer_norm(x, t, name):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * t[name + ".weight"] + t[name + ".bias"]


def softmax(x):
    e = np.exp(x - x.max(axis=-1, keepdims=True))
    return e / e.sum(axis=-1, keepdims=True)


def attention(t, prefix, x, source, heads, causal):
    q = x @ t[prefix + ".q_proj.weight"].T + t[prefix + ".q_proj.bias"]
    k = source @ t[prefix + ".k_proj.weight"].T
    v = source @ t[prefix + ".v_proj.weight"].T + t[prefix + ".v_proj.bias"]
    n, d = q.shape
    dh = d // heads
    out = np.zeros_like(q)
    weights = []
    for h in range(heads):
        cols = slice(h * dh, (h + 1) * dh)
        scores = q[:, cols] @ k[:, cols].T / math.sqrt(dh)
        if causal:
            scores = scores + np.triu(np.full((n, n), -np.inf), 1)
        p = softmax(scores)
        weights.append(p)
        out[:, cols] = p @ v[:, cols]
    return out @ t[prefix + ".out_proj.weight"].T + t[prefix + ".out_proj.bias"], weights


def conv1d(x, weight, bias, stride):
    # x [channels, time]; kernel 3, padding 1
    padded = np.pad(x, ((0, 0), (1, 1)))
    steps = (x.shape[1] + 2 - 3) // stride + 1
    out = np.zeros((weight.shape[0], steps))
    for k in range(3):
        out += weight[:, :, k] @ padded[:, k:k + stride * (steps - 1) + 1:stride]
    return out + bias[:, None]


def encode(config, t, mel):
    x = gelu(conv1d(mel, t["encoder.conv1.weight"], t["encoder.conv1.bias"], 1))
    x = gelu(conv1d(x, t["encoder.conv2.weight"], t["encoder.conv2.bias"], 2)).T
    frames, width = x.shape
    half = width // 2
    inv = np.exp(-math.log(10000) / (half - 1) * np.arange(half))
    angles = np.arange(frames)[:, None] * inv[None, :]
    x = x + np.concatenate([np.sin(angles), np.cos(angles)], axis=1)
    for i in range(config["encoder_layers"]):
        p = f"encoder.layers.{i}."
        normed = layer_norm(x, t, p + "self_attn_layer_norm")
        x = x + attention(t, p + "self_attn", normed, normed, config["encoder_attention_heads"], False)[0]
        x = x + mlp(t, p, layer_norm(x, t, p + "final_layer_norm"))
    return layer_norm(x, t, "encoder.layer_norm")


def mlp(t, p, x):
    inner = gelu(x @ t[p + "fc1.weight"].T + t[p + "fc1.bias"])
    return inner @ t[p + "fc2.weight"].T + t[p + "fc2.bias"]


def decode(config, heads, t, encoded, tokens):
    """Logits of the last token and the alignment-head weights of its cross-attention."""
    x = t["decoder.embed_tokens.weight"][tokens] + t["decoder.embed_positions.weight"][: len(tokens)]
    alignment = np.zeros(encoded.shape[0])
    for i in range(config["decoder_layers"]):
        p = f"decoder.layers.{i}."
        normed = layer_norm(x, t, p + "self_attn_layer_norm")
        x = x + attention(t, p + "self_attn", normed, normed, config["decoder_attention_heads"], True)[0]
        normed = layer_norm(x, t, p + "encoder_attn_layer_norm")
        out, weights = attention(t, p + "encoder_attn", normed, encoded, config["decoder_attention_heads"], False)
        x = x + out
        for layer, head in heads:
            if layer == i:
                alignment += weights[head][-1]
        x = x + mlp(t, p, layer_norm(x, t, p + "final_layer_norm"))
    x = layer_norm(x, t, "decoder.layer_norm")
    if heads:
        alignment /= len(heads)
    return x[-1] @ t["decoder.embed_tokens.weight"].T, alignment


def main(argv):
    mode = argv[1]
    if mode == "audio":
        with wave.open(argv[2]) as w:
            assert w.getframerate() == SAMPLE_RATE and w.getnchannels() == 1 and w.getsampwidth() == 2
            pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2") / 32768.0
        count = int(argv[3])
        audio = np.zeros(count)
        audio[: min(count, len(pcm))] = pcm[:count]
        write_f32(argv[4], audio)
    elif mode == "mel":
        write_f32(argv[4], log_mel(read_f32(argv[2]), int(argv[3])))
    elif mode == "encoder":
        config, _, t = load_checkpoint(argv[2])
        mel = read_f32(argv[3]).reshape(config["num_mel_bins"], -1)
        write_f32(argv[4], encode(config, t, mel))
    elif mode == "decoder":
        config, heads, t = load_checkpoint(argv[2])
        encoded = read_f32(argv[3]).reshape(config["max_source_positions"], config["d_model"])
        tokens = [int(token) for token in argv[4].split(",")]
        results = [decode(config, heads, t, encoded, tokens[: n + 1]) for n in range(len(tokens))]
        write_f32(argv[5], np.stack([logits for logits, _ in results]))
        write_f32(argv[6], np.stack([alignment for _, alignment in results]))
    else:
        raise SystemExit(f"unknown mode {mode}")


if __name__ == "__main__":
    main(sys.argv)
