import numpy as np
import pytest

from korvalin import errors, _testing

import printed

check = _testing.check_array


@pytest.mark.parametrize(
    "value, kind, ndim, message",
    [
        ([[0.0, 0.0, 0.0]], "f32", 2, "expected a numpy.ndarray, received list"),
        ((1, 2), "u32", 1, "expected a numpy.ndarray, received tuple"),
        (np.zeros((2, 3)), "f32", 2,
         "expected a float32 array, received dtype float64; convert it once with array.astype(numpy.float32)"),
        (np.zeros(3, dtype=np.int64), "u32", 1,
         "expected a uint32 array, received dtype int64; convert it once with array.astype(numpy.uint32)"),
        (np.zeros(3, dtype=np.float32), "f64", 1,
         "expected a float64 array, received dtype float32; convert it once with array.astype(numpy.float64)"),
        (np.zeros(3, dtype=np.float32), "f32", 2, "expected a 2-dimensional array, received 1 dimensions"),
        (np.zeros((1, 2, 3), dtype=np.float32), "f32", 2, "expected a 2-dimensional array, received 3 dimensions"),
        (np.zeros((2, 2), dtype=np.uint32), "u32", 1, "expected a 1-dimensional array, received 2 dimensions"),
        (np.zeros(4, dtype=np.uint32), "u32", 2, "expected a 2-dimensional array, received 1 dimensions"),
        # element type is checked before dimensions
        (np.zeros(3), "f32", 2,
         "expected a float32 array, received dtype float64; convert it once with array.astype(numpy.float32)"),
        # non-native byte order is not equivalent
        (np.zeros((2, 3), dtype=">f4"), "f32", 2,
         "expected a float32 array, received dtype float32; convert it once with array.astype(numpy.float32)"),
    ],
)
def test_refusals(value, kind, ndim, message):
    with pytest.raises(errors.KorvalinTypeError) as info:
        check(value, kind, ndim)
    assert str(info.value) == message
    assert isinstance(info.value, TypeError)
    assert info.value.findings == () and info.value.code is None


@pytest.mark.parametrize(
    "value, kind, ndim",
    [
        (np.zeros((4, 3), dtype=np.float32), "f32", 2),
        (np.zeros((3, 4), dtype=np.float32).T, "f32", 2),  # non-contiguous passes
        (np.zeros(10)[::2], "f64", 1),
        (np.zeros(3, dtype=np.uint32), "u32", 1),
        (np.zeros((3, 2), dtype=np.uint32), "u32", 2),
        (np.zeros((0, 3), dtype=np.float32).view(np.ndarray), "f32", 2),
    ],
)
def test_accepted(value, kind, ndim):
    check(value, kind, ndim)


def test_ndarray_subclass_is_accepted():
    class Sub(np.ndarray):
        pass

    check(np.zeros((2, 3), dtype=np.float32).view(Sub), "f32", 2)


@pytest.mark.parametrize(
    "word, code",
    [("brute-force", 0), ("brute_force", 0), ("cell-list", 1), ("cell", 1), ("cell_list", 1), ("kd-tree", 2),
     ("kd_tree", 2), ("neighbor-list", 3), ("neighbor_list", 3), ("auto", 4)],
)
def test_backend_words(word, code):
    assert _testing.parse_backend(word) == code


@pytest.mark.parametrize("word", ["KD-TREE", "Auto", "kdtree", "", "kd-tree "])
def test_backend_word_refused(word):
    with pytest.raises(errors.PolicyError) as info:
        _testing.parse_backend(word)
    assert printed.message(info.value) == (
        f"invalid policy value for backend: {word} (expected brute-force, cell-list, kd-tree, neighbor-list, auto)")
    assert info.value.code == "KORVALIN-E6104"


# Index arguments: lists, objects with __index__ and NumPy integer arrays,
# read in place when the array is contiguous 64-bit in the machine's order.

INDICES = np.array([4, 0, 4, 7])


@pytest.mark.parametrize(
    "value, borrowed",
    [
        ([4, 0, 4, 7], False),
        ((np.int64(4), np.int32(0), np.uint8(4), 7), False),
        (INDICES.astype(np.uint64), True),
        (INDICES.astype(np.int64), True),
        (INDICES.astype(np.int32), False),
        (INDICES.astype(np.uint16), False),
        (INDICES.astype(">i8"), False),
        (np.array([4, 9, 0, 9, 4, 9, 7])[::2], False),
    ],
)
def test_index_lists_of_any_integer_kind(value, borrowed):
    assert _testing.indices(value) == ([4, 0, 4, 7], borrowed)


@pytest.mark.parametrize(
    "value, exception, message",
    [
        ("abc", TypeError, "argument 'indices' must be a sequence of integers, not str"),
        (np.array([1, -2]), OverflowError, "argument 'indices' must hold integers from 0 to 2**64 - 1"),
        (np.array([1, -2], dtype=np.int8), OverflowError, "argument 'indices' must hold integers"),
        ([1, -2], OverflowError, "argument 'indices' must be an int from 0 to 2**64 - 1"),
        (np.array([1.0, 2.0]), TypeError, "argument 'indices' must be a one-dimensional array of integers"),
        (np.array([True]), TypeError, "argument 'indices' must be a one-dimensional array of integers"),
        (np.zeros((2, 2), dtype=np.int64), TypeError, "argument 'indices' must be a one-dimensional array"),
        (np.int64(3), TypeError, "argument 'indices' must be a one-dimensional array of integers"),
        ([1.0], TypeError, "argument 'indices' must be int, not float"),
    ],
)
def test_index_lists_refused(value, exception, message):
    with pytest.raises(exception) as caught:
        _testing.indices(value)
    assert str(caught.value).startswith(message)
    assert "while processing 'indices'" in caught.value.__notes__
