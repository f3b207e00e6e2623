#version 330 core
// The picture as it is (the yardstick the filters are measured against).
uniform sampler2D kw_BaseTexture;
in vec4 v_Colour;
in vec2 v_TexCoord;
out vec4 out_Colour;
void main() {
    out_Colour = texture(kw_BaseTexture, v_TexCoord) * v_Colour;
}
