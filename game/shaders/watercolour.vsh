#version 330 core
// Watercolour's vertex stage. What is affine in the picture's coordinate (the room point under it,
// and through that the noise's and the paper's coordinates) is worked out at the corners and
// interpolated; the per-picture steps are worked out once. A fragment then only samples.
uniform mat4 kw_Matrices[5];
uniform vec2 resolution;            // the view's size in room units
uniform vec2 screen_resolution;     // the picture's size in pixels
uniform vec2 scribble_resolution;
uniform vec4 scribble_coordinates;  // view left, top, angle (degrees), noise offset
uniform vec2 noise_resolution;
in vec3 in_Position;
in vec4 in_Colour;
in vec2 in_TextureCoord;
out vec4 v_Colour;
out vec2 v_TexCoord;
out vec2 v_NoiseCoord;
out vec2 v_PaperCoord;
flat out vec2 v_Wobble;
flat out vec2 v_Pixel;
void main() {
    gl_Position = kw_Matrices[4] * vec4(in_Position, 1.0);
    v_Colour = in_Colour;
    v_TexCoord = in_TextureCoord;
    // The room point under this corner, the view turned about its centre.
    float a = radians(scribble_coordinates.z);
    vec2 local = in_TextureCoord * resolution - resolution * 0.5;
    vec2 world = scribble_coordinates.xy + resolution * 0.5 + mat2(cos(a), -sin(a), sin(a), cos(a)) * local;
    v_NoiseCoord = (world + vec2(scribble_coordinates.w)) / max(noise_resolution, vec2(1.0)) * 0.25;
    v_PaperCoord = world / max(scribble_resolution, vec2(1.0));
    v_Wobble = 3.0 / max(screen_resolution, vec2(1.0));
    v_Pixel = 2.0 / max(screen_resolution, vec2(1.0));
}
