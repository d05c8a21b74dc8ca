function [w, starts, widths] = text_width(s, fontSize)
% TEXT_WIDTH  The pixels a line of text takes in a figure, estimated from its characters.
%
%   W = TEXT_WIDTH(S, FONTSIZE) for a char row S at FONTSIZE points.
%   [W, STARTS, WIDTHS] = TEXT_WIDTH(...) also gives where each character
%   begins in S (Octave keeps UTF-8 bytes in char, MATLAB UTF-16 code units)
%   and its width, so that a caller can cut S between characters.
%
%   The widths are the advances of DejaVu Sans, the sans font fontconfig
%   gives on Debian and the one gnuplot's cairo terminal draws with, at
%   1.34 pixels per point: that terminal renders 1.30, so an estimate errs
%   on the wide side and a label sized by it is not clipped. East Asian
%   wide characters take one em, combining marks none, any other character
%   0.7 em (Latin and Cyrillic letters average 0.63 to 0.67). Other fonts
%   (MATLAB's) are narrower, so the estimate only leaves more room there.
  persistent ascii
  if isempty(ascii)
    % Advances of the characters 32 to 126, in em.
    ascii = [0.318 0.401 0.460 0.838 0.636 0.950 0.780 0.275 0.390 0.390 0.500 0.838 ...
             0.318 0.361 0.318 0.337 0.636 0.636 0.636 0.636 0.636 0.636 0.636 0.636 ...
             0.636 0.636 0.337 0.337 0.838 0.838 0.838 0.531 1.000 0.684 0.686 0.698 ...
             0.770 0.632 0.575 0.775 0.752 0.295 0.295 0.656 0.557 0.863 0.748 0.787 ...
             0.603 0.787 0.695 0.635 0.611 0.732 0.684 0.989 0.685 0.611 0.685 0.390 ...
             0.337 0.390 0.838 0.500 0.500 0.613 0.635 0.550 0.635 0.615 0.352 0.635 ...
             0.634 0.278 0.278 0.579 0.278 0.974 0.634 0.612 0.635 0.635 0.411 0.521 ...
             0.392 0.634 0.592 0.818 0.592 0.592 0.525 0.636 0.337 0.636 0.838];
  end
  [code, starts] = code_points(double(s(:).'));
  em = 0.7 * ones(size(code));
  em(code < 32) = 0;
  inAscii = code >= 32 & code <= 126;
  em(inAscii) = ascii(code(inAscii) - 31);
  em(code >= 768 & code <= 879) = 0;
  wide = (code >= 4352 & code <= 4447) | (code >= 11904 & code <= 42191) | ...
         (code >= 44032 & code <= 55215) | (code >= 63744 & code <= 64255) | ...
         (code >= 65072 & code <= 65103) | (code >= 65280 & code <= 65376) | ...
         (code >= 65504 & code <= 65510) | code >= 131072 | (code >= 55296 & code <= 56319);
  em(wide) = 1;
  widths = 1.34 * fontSize * em;
  w = sum(widths);
end

function [code, starts] = code_points(b)
  % Octave: UTF-8 bytes, a character starts at every byte that is not a
  % continuation byte. MATLAB: UTF-16, a low surrogate continues its pair
  % (the high one stands for the character: planes 2 and up are CJK).
  if ~exist('OCTAVE_VERSION', 'builtin')
    starts = find(~(b >= 56320 & b <= 57343));
    code = b(starts);
    return;
  end
  starts = find(b < 128 | b >= 192);
  n = diff([starts, numel(b) + 1]);
  code = b(starts);
  lead = code >= 192 & n > 1;
  % Leading bits: 110xxxxx (two bytes), 1110xxxx (three), 11110xxx (four).
  bits = 7 - min(n, 4);
  code(lead) = mod(code(lead), 2 .^ bits(lead));
  for j = 1:3
    more = lead & n > j;
    code(more) = code(more) * 64 + mod(b(starts(more) + j), 64);
  end
end
