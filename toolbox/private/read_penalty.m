function penalty = read_penalty(fn, opts, p, K)
% READ_PENALTY  The checked penalty options of a solve.
%
%   PENALTY = READ_PENALTY(FN, OPTS, p, K) reads OPTS.Fusion ('chain', 'all'
%   or 'group'), OPTS.PenalizeDiagonal (true or false) and
%   OPTS.PenaltyWeights ([], or non-negative p-by-p or p-by-p-by-K
%   multipliers of lambda1, symmetric in each layer, Inf allowed off the
%   diagonal) into a struct with fields fusion, penalizeDiagonal, weights
%   (p-by-p-by-1 or p-by-p-by-K, or []) and plain (true for the chain with
%   neither, the penalty the compiled modules solve without a penalty
%   argument). The struct without plain is PROXNEWTON's penalty argument.
%   Errors: FN:badOption, FN:badPenaltyWeights.

  fusion = check_value(fn, 'Fusion', opts.Fusion, 'choice', {'chain', 'all', 'group'});
  d = check_value(fn, 'PenalizeDiagonal', opts.PenalizeDiagonal, 'flag');
  W = opts.PenaltyWeights;
  if ~isempty(W)
    if ~isnumeric(W) || ~isreal(W) || issparse(W) || ndims(W) > 3 || size(W, 1) ~= p || size(W, 2) ~= p || ...
       ~any(size(W, 3) == [1 K])
      error([fn ':badPenaltyWeights'], ['PenaltyWeights must be a real, full p-by-p or p-by-p-by-K ' ...
             'array (%d-by-%d or %d-by-%d-by-%d here); got %s.'], p, p, p, p, K, describe(W));
    end
    W = double(W);
    if any(isnan(W(:))) || any(W(:) < 0)
      error([fn ':badPenaltyWeights'], ['PenaltyWeights must hold multipliers >= 0 (Inf forces an ' ...
             'entry to zero, 0 leaves it unpenalised); it holds a negative value or NaN.']);
    end
    for k = 1:size(W, 3)
      if ~isequal(W(:, :, k), W(:, :, k).')
        error([fn ':badPenaltyWeights'], ['PenaltyWeights(:, :, %d) is not symmetric; entry (i,j) and ' ...
               '(j,i) are one parameter: pass (W + W.'')/2 or a symmetric matrix.'], k);
      end
      if d && any(isinf(diag(W(:, :, k))))
        error([fn ':badPenaltyWeights'], ['PenaltyWeights(:, :, %d) holds Inf on the diagonal with ' ...
               '''PenalizeDiagonal'', true: a diagonal entry cannot be zero; pass finite weights there.'], k);
      end
    end
  end
  penalty = struct('fusion', fusion, 'penalizeDiagonal', d, 'weights', W, ...
                   'plain', strcmp(fusion, 'chain') && ~d && isempty(W));
end
