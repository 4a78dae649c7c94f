/*
 * Turns schemas, arrays, batches and a batch reader into C structs, each backed by a
 * heap-allocated private object that its release callback frees. An export function builds that
 * object first, children and dictionary included, and passes it to fill_schema or fill_array last,
 * so the output struct is written only after the last step that can throw. Array values are not
 * copied: the private object holds shares of the buffers' owners. A stream pulls from its reader
 * through callbacks that turn exceptions into errno codes and keep the failure's text in the
 * stream's private object.
 */
#include "interop/arrow/c_export.hpp"

#include <atomic>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

namespace korvalin::interop::arrow {
namespace {

// Stands in for the data pointer of an empty buffer: consumers may not get
// a null pointer for a buffer the layout requires.
alignas(64) const std::byte empty_buffer[64] = {};

// Backs one exported schema node. The struct's format, name and metadata point straight into these
// strings, so they must not change after fill_schema. The object stays at one heap address, which
// keeps even short strings stored inline valid.
struct SchemaPrivate {
    std::string format;
    std::string name;
    std::string metadata;
    std::unique_ptr<ArrowSchema[]> children;
    // The interface wants a table of pointers, so this one indexes the structs held in `children`.
    std::vector<ArrowSchema*> child_pointers;
    std::unique_ptr<ArrowSchema> dictionary;
};

// The release callback of an exported schema or array: releases the
// children and the dictionary a consumer has not moved out, then frees the
// private data.
template <class Node, class Private>
void release_node(Node* node) {
    // A null release marks a node that is already released, moved out or never filled, so a
    // repeated call does nothing.
    if (node == nullptr || node->release == nullptr) return;
    for (std::int64_t i = 0; i < node->n_children; ++i) {
        Node* child = node->children[i];
        // A consumer that moved a child out has nulled its release here. Each node has its own
        // private data, so the moved child outlives this parent.
        if (child->release != nullptr) child->release(child);
    }
    if (node->dictionary != nullptr && node->dictionary->release != nullptr) {
        node->dictionary->release(node->dictionary);
    }
    // Must come after the children and the dictionary: their structs live inside this private
    // object.
    delete static_cast<Private*>(node->private_data);
    node->release = nullptr;
}

void release_schema(ArrowSchema* schema) { release_node<ArrowSchema, SchemaPrivate>(schema); }

// Takes pointers into `data` first and gives up ownership in the last statement. Nothing here
// allocates, so a node is never left half filled.
void fill_schema(ArrowSchema* out, std::unique_ptr<SchemaPrivate> data, std::int64_t flags) {
    out->format = data->format.c_str();
    out->name = data->name.c_str();
    out->metadata = data->metadata.empty() ? nullptr : data->metadata.data();
    out->flags = flags;
    out->n_children = static_cast<std::int64_t>(data->child_pointers.size());
    out->children = data->child_pointers.empty() ? nullptr : data->child_pointers.data();
    out->dictionary = data->dictionary.get();
    out->release = &release_schema;
    out->private_data = data.release();
}

// Backs one exported array node. `owners` has a share for each present buffer, which keeps the
// memory alive after the source Array is gone; `buffers` also has slots for absent ones, so the
// two can differ in length.
struct ArrayPrivate {
    std::vector<std::shared_ptr<const void>> owners;
    std::vector<const void*> buffers;
    std::unique_ptr<ArrowArray[]> children;
    std::vector<ArrowArray*> child_pointers;
    std::unique_ptr<ArrowArray> dictionary;
    // The byte size of each data buffer of a string view array.
    std::vector<std::int64_t> variadic_sizes;
};

void release_array(ArrowArray* array) { release_node<ArrowArray, ArrayPrivate>(array); }

void fill_array(ArrowArray* out, std::unique_ptr<ArrayPrivate> data, std::int64_t length, std::int64_t null_count,
                std::int64_t offset) {
    out->length = length;
    out->null_count = null_count;
    out->offset = offset;
    out->n_buffers = static_cast<std::int64_t>(data->buffers.size());
    out->n_children = static_cast<std::int64_t>(data->child_pointers.size());
    out->buffers = data->buffers.data();
    out->children = data->child_pointers.empty() ? nullptr : data->child_pointers.data();
    out->dictionary = data->dictionary.get();
    out->release = &release_array;
    out->private_data = data.release();
}

// A bare count that orders no other memory, hence the relaxed operations.
std::atomic<std::size_t> live_streams{0};

struct StreamPrivate {
    std::unique_ptr<RecordBatchReader> reader;
    std::optional<std::string> last_error;
};

// Needs a stream that is not yet released, since stream_release nulls private_data.
StreamPrivate& stream_data(ArrowArrayStream* stream) { return *static_cast<StreamPrivate*>(stream->private_data); }

// Keeps a failure's text for get_last_error and gives its errno code.
int record_failure(StreamPrivate& data, const ArrowError& failure) noexcept {
    try {
        data.last_error = failure.to_string();
    } catch (...) {
        // Building the text can itself run out of memory; the errno code is still returned, just
        // without a text.
        data.last_error.reset();
    }
    return failure.errno_code();
}

// The same for the exception being handled, while building `what`; called
// in a catch block, so that no exception leaves a callback of the C interface.
int record_caught(StreamPrivate& data, const char* what) noexcept {
    try {
        try {
            // Rethrows the exception in flight to sort it by type: std::bad_alloc ends as ENOMEM,
            // the others as EIO. std::bad_alloc derives from std::exception, so its handler has to
            // come first.
            throw;
        } catch (const std::bad_alloc&) {
            return record_failure(data, ArrowError::memory(std::string("out of memory while ") + what));
        } catch (const std::exception& e) {
            return record_failure(data, ArrowError::external(e.what()));
        } catch (...) {
            return record_failure(data, ArrowError::external(std::string("unknown failure while ") + what));
        }
    } catch (...) {
        // Not even the failure could be described.
        data.last_error.reset();
        return ENOMEM;
    }
}

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    StreamPrivate& data = stream_data(stream);
    // Marks the output as released up front, so that after a failure the consumer finds nothing to
    // release.
    out->release = nullptr;
    try {
        export_schema(*data.reader->schema(), out);
        return 0;
    } catch (...) {
        return record_caught(data, "exporting the schema");
    }
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
    StreamPrivate& data = stream_data(stream);
    out->release = nullptr;
    try {
        auto next = data.reader->next();
        if (next) {
            // At the end of the stream `out` keeps the null release set above and the result is 0;
            // a consumer tells the end from a batch by that null.
            if (*next) export_record_batch(**next, out);
            return 0;
        }
        return record_failure(data, next.error());
    } catch (...) {
        return record_caught(data, "building a record batch");
    }
}

const char* stream_get_last_error(ArrowArrayStream* stream) {
    const StreamPrivate& data = stream_data(stream);
    // The pointer holds until the next failure on this stream or its release; a later success does
    // not clear the text.
    return data.last_error ? data.last_error->c_str() : nullptr;
}

void stream_release(ArrowArrayStream* stream) {
    if (stream == nullptr || stream->release == nullptr) return;
    delete static_cast<StreamPrivate*>(stream->private_data);
    stream->private_data = nullptr;
    stream->release = nullptr;
    live_streams.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

// Builds the node of one column. A nullable dictionary field gets format "i", flags 2 and an
// unnamed node of format "u" under `dictionary`. The recursion stops after one level, as neither
// utf8 nor float32 nests further.
void export_field(const Field& field, ArrowSchema* out) {
    auto data = std::make_unique<SchemaPrivate>();
    data->format = field.type.format();
    data->name = field.name;
    data->metadata = encode_metadata(field.metadata);
    if (field.type == DataType::dictionary()) {
        // The key type is the field's format; the values are described here.
        data->dictionary = std::make_unique<ArrowSchema>();
        export_field({"", DataType::utf8(), true, {}}, data->dictionary.get());
    }
    if (field.type == DataType::fixed_size_list_f32x3()) {
        // The item field carries no metadata of its own.
        data->children = std::make_unique<ArrowSchema[]>(1);
        data->child_pointers.push_back(&data->children[0]);
        export_field({"item", DataType::float32(), false, {}}, &data->children[0]);
    }
    fill_schema(out, std::move(data), field.nullable ? ARROW_FLAG_NULLABLE : 0);
}

void export_schema(const Schema& schema, ArrowSchema* out) {
    auto data = std::make_unique<SchemaPrivate>();
    data->format = "+s";
    data->metadata = encode_metadata(schema.metadata);
    std::size_t n = schema.fields.size();
    data->children = std::make_unique<ArrowSchema[]>(n);
    data->child_pointers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) data->child_pointers.push_back(&data->children[i]);
    // Export the children one by one; if one fails, release those made so far.
    std::size_t done = 0;
    try {
        for (; done < n; ++done) export_field(schema.fields[done], &data->children[done]);
    } catch (...) {
        // ArrowSchema has no destructor, so freeing the child array alone would leak the private
        // data of the finished children. Child `done` needs no release, because export_field fills
        // its output last.
        for (std::size_t i = 0; i < done; ++i) release_schema(&data->children[i]);
        throw;
    }
    fill_schema(out, std::move(data), 0);
}

void export_array(const Array& array, ArrowArray* out) {
    const ArrayData& source = array.data();
    auto data = std::make_unique<ArrayPrivate>();
    data->buffers.reserve(source.buffers.size());
    for (std::size_t i = 0; i < source.buffers.size(); ++i) {
        const std::optional<Buffer>& buffer = source.buffers[i];
        if (!buffer) {
            // An absent buffer still takes its slot, because consumers find buffers by position.
            data->buffers.push_back(nullptr);
            continue;
        }
        data->owners.push_back(buffer->owner());
        const void* pointer = buffer->data();
        if (pointer == nullptr) pointer = empty_buffer;
        data->buffers.push_back(pointer);
    }
    if (source.type == DataType::utf8_view()) {
        // The data buffers follow the views; a last buffer gives their sizes.
        for (std::size_t i = 2; i < source.buffers.size(); ++i) {
            data->variadic_sizes.push_back(source.buffers[i] ? static_cast<std::int64_t>(source.buffers[i]->size())
                                                             : 0);
        }
        // With one 40-byte data buffer, the three source buffers (validity, views, data) become
        // four, the last pointing at {40}. The address is taken after the loop because a growing
        // vector moves its storage.
        data->buffers.push_back(data->variadic_sizes.empty() ? static_cast<const void*>(empty_buffer)
                                                             : data->variadic_sizes.data());
    }
    std::size_t n = source.children.size();
    if (n > 0) {
        data->children = std::make_unique<ArrowArray[]>(n);
        for (std::size_t i = 0; i < n; ++i) data->child_pointers.push_back(&data->children[i]);
        std::size_t done = 0;
        try {
            for (; done < n; ++done) export_array(Array::from_data(source.children[done]), &data->children[done]);
        } catch (...) {
            for (std::size_t i = 0; i < done; ++i) release_array(&data->children[i]);
            throw;
        }
    }
    if (source.dictionary) {
        data->dictionary = std::make_unique<ArrowArray>();
        export_array(Array::from_data(source.dictionary), data->dictionary.get());
    }
    // The offset is passed on, not added to the pointers: a slice at offset 3 exports the same
    // buffers with offset 3. This suits bitmaps too, where bit 3 has no address of its own. A null
    // count of -1 also passes through unchanged.
    fill_array(out, std::move(data), source.length, source.null_count, source.offset);
}

void export_record_batch(const RecordBatch& batch, ArrowArray* out) {
    auto data = std::make_unique<ArrayPrivate>();
    data->buffers.push_back(nullptr);  // no validity: a batch row is never null
    std::size_t n = batch.columns().size();
    data->children = std::make_unique<ArrowArray[]>(n);
    data->child_pointers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) data->child_pointers.push_back(&data->children[i]);
    std::size_t done = 0;
    try {
        for (; done < n; ++done) export_array(batch.columns()[done], &data->children[done]);
    } catch (...) {
        for (std::size_t i = 0; i < done; ++i) release_array(&data->children[i]);
        throw;
    }
    // The struct level starts at offset 0; each column brings its own offset from export_array.
    fill_array(out, std::move(data), batch.num_rows(), 0, 0);
}

// The returned struct may be moved to another address, since the callbacks reach their state only
// through private_data. The count rises after the last allocation, so a failed call leaves it
// unchanged.
ArrowArrayStream export_stream(std::unique_ptr<RecordBatchReader> reader) {
    auto data = std::make_unique<StreamPrivate>();
    data->reader = std::move(reader);
    ArrowArrayStream stream{};
    stream.get_schema = &stream_get_schema;
    stream.get_next = &stream_get_next;
    stream.get_last_error = &stream_get_last_error;
    stream.release = &stream_release;
    stream.private_data = data.release();
    live_streams.fetch_add(1, std::memory_order_relaxed);
    return stream;
}

std::size_t live_stream_count() noexcept { return live_streams.load(std::memory_order_relaxed); }

}  // namespace korvalin::interop::arrow
