// GLSL twins of world shaders: copies named "<shader>_GLSL" that draw through the GLSL
// iterators and programs, water shaders switched in place, and implicit normal and bump maps.
#pragma once

struct render_shader_t;

// The shader a world surface draws with: the shader itself or its twin.
render_shader_t *R_OfferShaderToGLSL(render_shader_t *shader);
// The stored twin of the shader, made on the first request; null when the twin's name would
// not fit a shader name.
render_shader_t *R_MakeGLSLTwin(render_shader_t *shader);
