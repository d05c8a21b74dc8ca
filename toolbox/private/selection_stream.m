function [perm, state] = selection_stream(n, state)
% SELECTION_STREAM  A random permutation of 1:n from a generator of our own.
%
%   [PERM, STATE] = SELECTION_STREAM(n, STATE) draws PERM from the
%   Park-Miller generator (state in 1 .. 2^31-2, updated and returned). The
%   resampling of the selectors runs on it so that a path neither reads nor
%   moves the caller's rand/randn state, and Octave and MATLAB draw the same
%   subsamples from the same 'Seed'. Every product stays below 2^53, so the
%   arithmetic is exact in doubles.
  keys = zeros(1, n);
  for i = 1:n
    state = mod(16807 * state, 2147483647);
    keys(i) = state;
  end
  [~, perm] = sort(keys);
end
