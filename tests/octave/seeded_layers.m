function [X, Theta] = seeded_layers(p, n, seed, group)
% SEEDED_LAYERS  Seeded data matrices from K sparse precision matrices.
%
%   [X, Theta] = SEEDED_LAYERS(p, n, seed, group): K = numel(n) layers;
%   Theta(:,:,k) is a chain of partial correlations plus a few random edges,
%   all inside consecutive groups of GROUP variables (default p: one group),
%   changing a little from layer to layer, and X{k} holds n(k) samples of
%   N(0, inv(Theta_k)). The same seed gives the same data in every Octave run.
if nargin < 4
  group = p;
end
rand('twister', seed);
randn('state', seed);
K = numel(n);
Theta = zeros(p, p, K);
A = zeros(p);
same = bsxfun(@eq, ceil((1:p).' / group), ceil((1:p) / group));
for i = 1:p - 1
  A(i + 1, i) = (0.3 + 0.2 * rand()) * same(i + 1, i);
end
for e = 1:p
  i = ceil(p * rand());
  j = ceil(p * rand());
  if i > j + 1 && same(i, j)
    A(i, j) = (0.2 + 0.2 * rand()) * sign(rand() - 0.5);
  end
end
X = cell(1, K);
for k = 1:K
  if k > 1
    % Move a few edges between layers.
    for m = 1:3
      i = ceil(p * rand());
      j = ceil(p * rand());
      if i > j && same(i, j)
        A(i, j) = (A(i, j) == 0) * 0.3;
      end
    end
  end
  B = A + A.';
  B = B + (max(0, -min(eig(B))) + 0.4) * eye(p);
  Theta(:, :, k) = B;
  R = chol(inv(B));
  X{k} = randn(n(k), p) * R;
end
end
