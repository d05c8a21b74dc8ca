function start = read_start(fn, start, p, K)
% READ_START  A previous fit of the same shape to continue from, or [].
  if isempty(start)
    start = [];
    return;
  end
  if ~isstruct(start) || ~isscalar(start) || ~all(isfield(start, {'Theta', 'state'})) || ...
     ~isstruct(start.state) || ~all(isfield(start.state, {'dual', 'rho'}))
    error([fn ':startMismatch'], 'Start must be a fit returned by fused_precision; got a %s.', class(start));
  end
  have = [size(start.Theta, 1), size(start.Theta, 2), size(start.Theta, 3)];
  if ~isequal(have, [p, p, K]) || ~isequal(size(start.state.dual), size(start.Theta)) || ...
     numel(start.state.rho) ~= p
    error([fn ':startMismatch'], ['Start is a fit of %d variables and %d layers; this problem has ' ...
           '%d and %d. Pass a fit of the same data shape.'], have(1), have(3), p, K);
  end
  finite = @(x) isnumeric(x) && isreal(x) && all(isfinite(x(:)));
  if ~finite(start.Theta) || ~finite(start.state.dual)
    error([fn ':startMismatch'], ['Start.Theta and Start.state.dual must be real and finite; pass a ' ...
           'fit returned by fused_precision, unchanged.']);
  end
  if ~finite(start.state.rho) || any(start.state.rho(:) <= 0)
    error([fn ':startMismatch'], ['Start.state.rho must hold %d positive, finite values; pass a ' ...
           'fit returned by fused_precision, unchanged.'], p);
  end
end

