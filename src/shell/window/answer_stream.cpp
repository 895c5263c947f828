/*
 * Serves a string held in memory as a GInputStream, through a small GObject class that owns the
 * string and moves an offset forward on each read or skip.
 */
#include "shell/window/answer_stream.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace tk::shell {

namespace {

struct AnswerStream {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent.
  GInputStream parent;
  std::string* data;  // owned; freed in finalize
  gsize offset;
};

struct AnswerStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(AnswerStream, answer_stream, G_TYPE_INPUT_STREAM)

gssize answer_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  auto* self = reinterpret_cast<AnswerStream*>(stream);
  const gsize left = self->data->size() - self->offset;
  // Clamping here and in skip keeps the offset within the string, so `left` cannot wrap around.
  // With 10 bytes, offset 8 and count 4, this returns 2, and the next read returns 0, which means
  // end of stream.
  const gsize n = std::min(count, left);
  std::memcpy(buffer, self->data->data() + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

gssize answer_stream_skip(GInputStream* stream, gsize count, GCancellable*, GError**) {
  auto* self = reinterpret_cast<AnswerStream*>(stream);
  const gsize n = std::min(count, self->data->size() - self->offset);
  self->offset += n;
  return static_cast<gssize>(n);
}

gboolean answer_stream_close(GInputStream*, GCancellable*, GError**) { return TRUE; }

void answer_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<AnswerStream*>(object);
  delete self->data;
  self->data = nullptr;
  // Called last, because the instance must not be used once the parent has finalized it.
  G_OBJECT_CLASS(answer_stream_parent_class)->finalize(object);
}

void answer_stream_class_init(AnswerStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = answer_stream_finalize;
  auto* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = answer_stream_read;
  input->skip = answer_stream_skip;
  input->close_fn = answer_stream_close;
}

void answer_stream_init(AnswerStream* self) {
  self->data = nullptr;
  self->offset = 0;
}

}  // namespace

GInputStream* new_answer_stream(std::string data) {
  auto* self = static_cast<AnswerStream*>(g_object_new(answer_stream_get_type(), nullptr));
  // Replaces the null set by answer_stream_init; read and skip dereference it, so it must be set
  // before the stream is handed out.
  self->data = new std::string(std::move(data));  // NOLINT(cppcoreguidelines-owning-memory): owned by the GObject
  return G_INPUT_STREAM(self);
}

}  // namespace tk::shell
