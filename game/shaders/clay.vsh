#version 330 core
// Clay's vertex stage: the relief texture's coordinate (the room point under the picture, the view
// turned about its centre) is affine in the picture's, so it is worked out at the corners and
// interpolated; the height's sampling step is the same everywhere, worked out once.
uniform mat4 kw_Matrices[5];
uniform vec2 normal_resolution;
uniform vec4 normal_coordinates;    // view left, top, angle (degrees), noise offset
uniform vec2 resolution;
in vec3 in_Position;
in vec4 in_Colour;
in vec2 in_TextureCoord;
out vec4 v_Colour;
out vec2 v_TexCoord;
out vec2 v_ReliefCoord;
flat out vec2 v_Step;
void main() {
    gl_Position = kw_Matrices[4] * vec4(in_Position, 1.0);
    v_Colour = in_Colour;
    v_TexCoord = in_TextureCoord;
    float a = radians(normal_coordinates.z);
    vec2 local = in_TextureCoord * resolution - resolution * 0.5;
    vec2 world = normal_coordinates.xy + resolution * 0.5 + mat2(cos(a), -sin(a), sin(a), cos(a)) * local;
    v_ReliefCoord = world / max(normal_resolution, vec2(1.0));
    v_Step = 1.5 / max(resolution, vec2(1.0));
}
