function v = read_lambda(fn, v, name, infAllowed)
% READ_LAMBDA  A weight lambda1 or lambda2: a non-negative real scalar, finite
% unless INFALLOWED (lambda2 = Inf: fully fused layers).
  ends = '[)';
  if nargin > 3 && infAllowed
    ends = '[]';
  end
  v = check_value([fn ':badLambda'], name, v, 'number', 0, Inf, ends);
end
