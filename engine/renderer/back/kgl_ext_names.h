// The extension entry points the probe binds, one list per extension group (names without "gl").
#pragma once

// Each list is a macro that takes another macro X and applies it to one name after another, so a
// single list can declare, define and clear the same pointers. kgl.h pastes "gl" before each name
// to find its prototype in glext.h and "kgl" to form the pointer, so a misspelled name stops the
// build. ActiveTextureARB picks the unit that glBindTexture and glTexEnv act on, while
// ClientActiveTextureARB separately picks the one for glTexCoordPointer. Code that switches units
// for arrays has to set both.
#define KGL_MULTITEXTURE(X)                                                                                  \
    X(MultiTexCoord2fARB)                                                                                    \
    X(ActiveTextureARB)                                                                                      \
    X(ClientActiveTextureARB)

// These names have no kgl_entry_t index and no row in the binding table, so the logging switch
// leaves their pointers alone and "gl.log" gets no line for a buffer bind. That matters when
// reading the log: with a buffer bound, the pointer given to glVertexPointer is a byte offset into
// it, so 12 means byte 12 of the buffer, and the log prints MEM in both cases. Binding buffer 0
// returns to client memory. A mapped buffer must be unmapped before a draw reads it, and a false
// result from the unmap means its contents were lost and must be uploaded again.
#define KGL_VERTEX_BUFFER(X)                                                                                 \
    X(BindBufferARB)                                                                                         \
    X(DeleteBuffersARB)                                                                                      \
    X(GenBuffersARB)                                                                                         \
    X(IsBufferARB)                                                                                           \
    X(BufferDataARB)                                                                                         \
    X(BufferSubDataARB)                                                                                      \
    X(GetBufferSubDataARB)                                                                                   \
    X(MapBufferARB)                                                                                          \
    X(UnmapBufferARB)                                                                                        \
    X(GetBufferParameterivARB)                                                                               \
    X(GetBufferPointervARB)

// The two calls work as a pair around draws that share the same arrays. Lock takes a first vertex
// and a count, so 0 and 24 cover vertices 0 to 23, and lets the driver keep transformed vertices
// between draws. The array contents in that range must stay unchanged until the unlock, or draws
// may use stale data. Both pointers start as null, so test them before use and skip the pair
// together, since the draws give the same picture without it.
#define KGL_COMPILED_ARRAYS(X)                                                                               \
    X(LockArraysEXT)                                                                                         \
    X(UnlockArraysEXT)

// The calls depend on order: create a shader, give it source, compile it, attach it to a program,
// link, then use the program. Uniform locations come from a linked program and must be asked for
// again after a relink. The Uniform setters take no program argument and write to the one in use,
// so UseProgramObjectARB comes first. Location -1 is ignored silently, which suits uniforms that
// the linker removed. Samplers are set through Uniform1iARB with a texture unit number, so unit 1
// is the value 1 and not a texture name. DeleteObjectARB serves shaders and programs alike, and a
// shader still attached lives on until it is detached.
#define KGL_SHADER_OBJECTS(X)                                                                                \
    X(DeleteObjectARB)                                                                                       \
    X(GetHandleARB)                                                                                          \
    X(DetachObjectARB)                                                                                       \
    X(CreateShaderObjectARB)                                                                                 \
    X(ShaderSourceARB)                                                                                       \
    X(CompileShaderARB)                                                                                      \
    X(CreateProgramObjectARB)                                                                                \
    X(AttachObjectARB)                                                                                       \
    X(LinkProgramARB)                                                                                        \
    X(UseProgramObjectARB)                                                                                   \
    X(ValidateProgramARB)                                                                                    \
    X(Uniform1fARB)                                                                                          \
    X(Uniform2fARB)                                                                                          \
    X(Uniform3fARB)                                                                                          \
    X(Uniform4fARB)                                                                                          \
    X(Uniform1iARB)                                                                                          \
    X(Uniform2iARB)                                                                                          \
    X(Uniform3iARB)                                                                                          \
    X(Uniform4iARB)                                                                                          \
    X(Uniform1fvARB)                                                                                         \
    X(Uniform2fvARB)                                                                                         \
    X(Uniform3fvARB)                                                                                         \
    X(Uniform4fvARB)                                                                                         \
    X(Uniform1ivARB)                                                                                         \
    X(Uniform2ivARB)                                                                                         \
    X(Uniform3ivARB)                                                                                         \
    X(Uniform4ivARB)                                                                                         \
    X(UniformMatrix2fvARB)                                                                                   \
    X(UniformMatrix3fvARB)                                                                                   \
    X(UniformMatrix4fvARB)                                                                                   \
    X(GetObjectParameterfvARB)                                                                               \
    X(GetObjectParameterivARB)                                                                               \
    X(GetInfoLogARB)                                                                                         \
    X(GetAttachedObjectsARB)                                                                                 \
    X(GetUniformLocationARB)                                                                                 \
    X(GetActiveUniformARB)                                                                                   \
    X(GetUniformfvARB)                                                                                       \
    X(GetUniformivARB)                                                                                       \
    X(GetShaderSourceARB)

// The suffix gives the component count and type, and an N before the type means that integers are
// scaled: a byte of 255 arrives as 1.0 through VertexAttrib4NubvARB but as 255.0 through
// VertexAttrib4ubvARB. The names differ by one letter, so check it when editing the list, as both
// spellings compile. Components left out become 0, 0 and 1 for y, z and w. BindAttribLocationARB
// takes effect at the next link, so it must come before LinkProgramARB of the shader object list,
// while GetAttribLocationARB needs a program already linked. An attribute array is read only after
// EnableVertexAttribArrayARB for its index.
#define KGL_VERTEX_SHADER(X)                                                                                 \
    X(VertexAttrib1dARB)                                                                                     \
    X(VertexAttrib1dvARB)                                                                                    \
    X(VertexAttrib1fARB)                                                                                     \
    X(VertexAttrib1fvARB)                                                                                    \
    X(VertexAttrib1sARB)                                                                                     \
    X(VertexAttrib1svARB)                                                                                    \
    X(VertexAttrib2dARB)                                                                                     \
    X(VertexAttrib2dvARB)                                                                                    \
    X(VertexAttrib2fARB)                                                                                     \
    X(VertexAttrib2fvARB)                                                                                    \
    X(VertexAttrib2sARB)                                                                                     \
    X(VertexAttrib2svARB)                                                                                    \
    X(VertexAttrib3dARB)                                                                                     \
    X(VertexAttrib3dvARB)                                                                                    \
    X(VertexAttrib3fARB)                                                                                     \
    X(VertexAttrib3fvARB)                                                                                    \
    X(VertexAttrib3sARB)                                                                                     \
    X(VertexAttrib3svARB)                                                                                    \
    X(VertexAttrib4NbvARB)                                                                                   \
    X(VertexAttrib4NivARB)                                                                                   \
    X(VertexAttrib4NsvARB)                                                                                   \
    X(VertexAttrib4NubARB)                                                                                   \
    X(VertexAttrib4NubvARB)                                                                                  \
    X(VertexAttrib4NuivARB)                                                                                  \
    X(VertexAttrib4NusvARB)                                                                                  \
    X(VertexAttrib4bvARB)                                                                                    \
    X(VertexAttrib4dARB)                                                                                     \
    X(VertexAttrib4dvARB)                                                                                    \
    X(VertexAttrib4fARB)                                                                                     \
    X(VertexAttrib4fvARB)                                                                                    \
    X(VertexAttrib4ivARB)                                                                                    \
    X(VertexAttrib4sARB)                                                                                     \
    X(VertexAttrib4svARB)                                                                                    \
    X(VertexAttrib4ubvARB)                                                                                   \
    X(VertexAttrib4uivARB)                                                                                   \
    X(VertexAttrib4usvARB)                                                                                   \
    X(VertexAttribPointerARB)                                                                                \
    X(EnableVertexAttribArrayARB)                                                                            \
    X(DisableVertexAttribArrayARB)                                                                           \
    X(BindAttribLocationARB)                                                                                 \
    X(GetActiveAttribARB)                                                                                    \
    X(GetAttribLocationARB)                                                                                  \
    X(GetVertexAttribdvARB)                                                                                  \
    X(GetVertexAttribfvARB)                                                                                  \
    X(GetVertexAttribivARB)                                                                                  \
    X(GetVertexAttribPointervARB)

// A render target is built by generating a name, binding it, attaching textures or renderbuffers,
// and then asking CheckFramebufferStatusEXT whether the driver accepts the combination. Drawing
// into an incomplete framebuffer is an error, so the check belongs after the last attachment and
// before the first draw. The attach calls act on the bound framebuffer, not on one passed by name.
// Binding framebuffer 0 returns drawing to the window. A texture should not be sampled while it is
// attached to the bound framebuffer, because the result is undefined. GenerateMipmapEXT works on
// the texture bound to the given target and is useful after rendering into its base level.
#define KGL_FRAMEBUFFER(X)                                                                                   \
    X(IsRenderbufferEXT)                                                                                     \
    X(BindRenderbufferEXT)                                                                                   \
    X(DeleteRenderbuffersEXT)                                                                                \
    X(GenRenderbuffersEXT)                                                                                   \
    X(RenderbufferStorageEXT)                                                                                \
    X(GetRenderbufferParameterivEXT)                                                                         \
    X(IsFramebufferEXT)                                                                                      \
    X(BindFramebufferEXT)                                                                                    \
    X(DeleteFramebuffersEXT)                                                                                 \
    X(GenFramebuffersEXT)                                                                                    \
    X(CheckFramebufferStatusEXT)                                                                             \
    X(FramebufferTexture1DEXT)                                                                               \
    X(FramebufferTexture2DEXT)                                                                               \
    X(FramebufferTexture3DEXT)                                                                               \
    X(FramebufferRenderbufferEXT)                                                                            \
    X(GetFramebufferAttachmentParameterivEXT)                                                                \
    X(GenerateMipmapEXT)

// A query counts the samples that pass the depth and stencil tests between BeginQueryARB and
// EndQueryARB. Such queries do not nest: a second begin before the end is an error. The result
// arrives later, and asking for it at once makes the caller wait for the GPU, so code that must
// not stall first asks GetQueryObjectivARB whether it is available. GetQueryivARB can report how
// many bits the counter has, and zero bits means that the driver counts nothing.
#define KGL_OCCLUSION_QUERY(X)                                                                               \
    X(GenQueriesARB)                                                                                         \
    X(DeleteQueriesARB)                                                                                      \
    X(IsQueryARB)                                                                                            \
    X(BeginQueryARB)                                                                                         \
    X(EndQueryARB)                                                                                           \
    X(GetQueryivARB)                                                                                         \
    X(GetQueryObjectivARB)                                                                                   \
    X(GetQueryObjectuivARB)

// A list of one name needs no continuation line but keeps the same shape, so it joins the combined
// list below like the others. The call is glDrawElements with two more arguments, the lowest and
// highest vertex index used, both inclusive: indices 4, 5, 6 give start 4 and end 6. An index
// outside that range gives undefined results. Draws made through this pointer leave no line in
// "gl.log", unlike those through kglDrawElements.
#define KGL_RANGE_ELEMENTS(X) X(DrawRangeElementsEXT)

// One call stands for a loop of glDrawElements: it takes an array of counts, an array of index
// pointers and the number of draws, with one primitive mode and index type for all of them. Counts
// 6 and 12 with two pointers draw 6 indices from the first and 12 from the second. Since the
// pointer may be null, a caller needs that loop as its other path, and only the loop shows up in
// the call log.
#define KGL_MULTI_DRAW(X) X(MultiDrawElementsEXT)

// This joined list is what the binding expands: kgl.h declares the pointers from it, and
// kgl_binding.cpp defines them and sets them to null. A new group has to be added here as well,
// otherwise its pointers do not exist. A name may appear once across all groups, because a second
// one would define the same variable twice. Order is free, since no index is built from it, unlike
// the GL 1.1 list behind kgl_entry_t. KGL_LoadDriver and KGL_UnloadDriver both clear these
// pointers, so extensions must be bound after each load. Every line but the last needs its
// backslash, and a // comment inside would swallow the names after it.
#define KGL_EXTENSION_POINTS(X)                                                                              \
    KGL_MULTITEXTURE(X)                                                                                      \
    KGL_VERTEX_BUFFER(X)                                                                                     \
    KGL_COMPILED_ARRAYS(X)                                                                                   \
    KGL_SHADER_OBJECTS(X)                                                                                    \
    KGL_VERTEX_SHADER(X)                                                                                     \
    KGL_FRAMEBUFFER(X)                                                                                       \
    KGL_OCCLUSION_QUERY(X)                                                                                   \
    KGL_RANGE_ELEMENTS(X)                                                                                    \
    KGL_MULTI_DRAW(X)
