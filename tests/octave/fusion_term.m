function g = fusion_term(V, fusion)
% FUSION_TERM  The fusion penalty of each row of V, one entry's values across the layers, from the help.
%
%   G = FUSION_TERM(V, FUSION): for 'chain' the sum of |V(:, k+1) - V(:, k)|,
%   for 'all' the sum over every pair of layers of |V(:, a) - V(:, b)|, for
%   'group' the Euclidean norm of the row. Written apart from the toolbox
%   and the core, for the tests' literal objectives.
  K = size(V, 2);
  switch fusion
    case 'chain'
      g = sum(abs(diff(V, 1, 2)), 2);
    case 'all'
      g = zeros(size(V, 1), 1);
      for a = 1:K
        for b = a + 1:K
          g = g + abs(V(:, a) - V(:, b));
        end
      end
    case 'group'
      % Scaled, so that entries near 1e180 (data of scale 1e-90) do not overflow.
      top = max(abs(V), [], 2);
      g = zeros(size(top));
      on = top > 0;
      g(on) = top(on) .* sqrt(sum((V(on, :) ./ top(on)) .^ 2, 2));
  end
end
